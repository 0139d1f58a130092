#include "platform/name_lookup.h"

#include <ares.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace pw::platform {

namespace {

using Clock = std::chrono::steady_clock;

bool InitialiseResolverLibrary() {
  static std::once_flag once;
  static bool initialised = false;
  std::call_once(once, [] { initialised = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS; });
  return initialised;
}

struct LookupState {
  bool done = false;
  bool found = false;
  std::uint32_t address = 0;
};

void OnHost(void* arg, int status, int /*timeouts*/, hostent* host) {
  auto* state = static_cast<LookupState*>(arg);
  if (state->done) return;  // the destruction callback after an abandoned lookup
  state->done = true;
  if (status != ARES_SUCCESS || host == nullptr || host->h_addrtype != AF_INET ||
      host->h_length != 4 || host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr) {
    return;
  }
  std::memcpy(&state->address, host->h_addr_list[0], 4);
  state->found = true;
}

// Frees the channel on every path out of the lookup.
class Channel {
 public:
  Channel() = default;
  ~Channel() {
    if (initialised_) ares_destroy(channel_);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  bool Init(const std::string& servers) {
    ares_options options{};
    if (ares_init_options(&channel_, &options, 0) != ARES_SUCCESS) return false;
    initialised_ = true;
    return servers.empty() || ares_set_servers_ports_csv(channel_, servers.c_str()) == ARES_SUCCESS;
  }
  ares_channel get() const { return channel_; }

 private:
  ares_channel channel_ = nullptr;
  bool initialised_ = false;
};

}  // namespace

WaitResult LookUpIPv4(const std::string& name, const std::string& servers, int wake_fd,
                      std::chrono::milliseconds timeout, std::uint32_t* address) {
  if (!InitialiseResolverLibrary()) return WaitResult::kFailed;
  // The state outlives the channel (declared first), whose destruction may still call back.
  LookupState state;
  Channel channel;
  if (!channel.Init(servers)) return WaitResult::kFailed;

  const bool limited = timeout.count() >= 0;
  const Clock::time_point deadline = limited ? Clock::now() + timeout : Clock::time_point{};
  ares_gethostbyname(channel.get(), name.c_str(), AF_INET, OnHost, &state);

  std::vector<PollItem> items;
  while (!state.done) {
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    const int bits = ares_getsock(channel.get(), sockets, ARES_GETSOCK_MAXNUM);
    items.clear();
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      const bool read = ARES_GETSOCK_READABLE(bits, i) != 0;
      const bool write = ARES_GETSOCK_WRITABLE(bits, i) != 0;
      if (read || write) items.push_back({sockets[i], read, write});
    }

    // Wait until the resolver's own next time-out (a retry), or the caller's deadline.
    std::chrono::milliseconds wait{-1};
    timeval resolver_wait{};
    timeval* next = ares_timeout(channel.get(), nullptr, &resolver_wait);
    if (next != nullptr) {
      wait = std::chrono::milliseconds(next->tv_sec * 1000 + (next->tv_usec + 999) / 1000);
    }
    if (limited) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return WaitResult::kTimedOut;
      if (wait.count() < 0 || left < wait) wait = left;
    }

    switch (Poll(items, wake_fd, wait)) {
      case WaitResult::kCancelled:
        return WaitResult::kCancelled;
      case WaitResult::kFailed:
        return WaitResult::kFailed;
      case WaitResult::kTimedOut:
        ares_process_fd(channel.get(), ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // retries, time-outs
        break;
      case WaitResult::kReady:
        for (const PollItem& item : items) {
          if (!item.readable && !item.writable) continue;
          ares_process_fd(channel.get(), item.readable ? item.fd : ARES_SOCKET_BAD,
                          item.writable ? item.fd : ARES_SOCKET_BAD);
          if (state.done) break;
        }
        break;
    }
  }
  if (!state.found) return WaitResult::kFailed;
  *address = state.address;
  return WaitResult::kReady;
}

}  // namespace pw::platform
