#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/net.h"

namespace pw::platform {

// Looks `name` up as an IPv4 address with c-ares, waiting in Poll on the resolver's
// sockets together with `wake_fd` (-1: none), so that signalling it ends the lookup at once
// (kCancelled). `servers` is a comma-separated "host:port" list in c-ares's form; empty uses
// the system's configuration (/etc/hosts and /etc/resolv.conf). kReady stores the first
// address, in network byte order; kFailed: not found or the resolver failed; kTimedOut:
// no answer within `timeout`. Any thread; each call has its own resolver channel.
WaitResult LookUpIPv4(const std::string& name, const std::string& servers, int wake_fd,
                      std::chrono::milliseconds timeout, std::uint32_t* address);

}  // namespace pw::platform
