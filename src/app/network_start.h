#pragma once

namespace pw {

// Starts the name-lookup and TLS libraries for the whole process, before any scan. False
// when either cannot start; the program then cannot check any page.
bool StartNetworkLibraries();

}  // namespace pw
