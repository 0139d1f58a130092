#pragma once

namespace pw {

// Starts the name-lookup and TLS libraries for the whole process, before any scan, and
// takes the proxy settings from the environment. False when either library cannot start;
// the program then cannot check any page.
bool StartNetworkLibraries();

}  // namespace pw
