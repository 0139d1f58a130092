#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net.h"

namespace pw::platform {

// How a lookup ended. kNotFound: the name has no address (no such name, or none of either
// family). kFailed: the resolver could not tell (a name server failed or refused, or none
// could be reached). kTimedOut: no answer within the time-out. kCancelled: the wake-up
// descriptor became readable.
enum class LookupResult { kFound, kNotFound, kFailed, kTimedOut, kCancelled };

// Looks `name` up with c-ares, IPv4 and IPv6 together, waiting in Poll on the resolver's
// sockets together with `wake_fd` (-1: none), so that signalling it ends the lookup at once.
// `servers` is a comma-separated "host:port" list in c-ares's form; empty uses the
// system's configuration (/etc/hosts and /etc/resolv.conf). kFound stores the addresses in
// the resolver's order (the order of preference of RFC 6724). Any thread; each call has its
// own resolver channel.
LookupResult LookUpAddresses(const std::string& name, const std::string& servers, int wake_fd,
                             std::chrono::milliseconds timeout, std::vector<IpAddress>* addresses);

// The ASCII form of a host name in another script, in UTF-8 (IDNA 2008 with the mapping of
// UTS #46, as browsers have it): "Bücher.example" becomes "xn--bcher-kva.example". False
// when `name` is not valid UTF-8 or not a valid name.
bool HostNameToAscii(std::string_view name, std::string* ascii);

}  // namespace pw::platform
