/*
 * Resolves a host name to IP addresses through c-ares, and separately converts internationalised
 * host names to their ASCII form. A lookup starts one query on a channel of its own, then
 * alternates between waiting in Poll and handing ready sockets or expired timers back to c-ares,
 * which does no work between those calls. The answer arrives through a callback that fills a state
 * object on the caller's stack, and its done flag ends the loop. That state has to outlive the
 * channel, because destroying a channel with a query pending calls the callback too.
 */
#include "platform/name_lookup.h"

#include <ares.h>
#include <idn2.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace pw::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Lookups may start on several threads at once, so call_once runs the global initialisation a
// single time and makes the others wait for it. A failure is remembered, not retried: later
// lookups then fail at once.
bool InitialiseResolverLibrary() {
  static std::once_flag once;
  static bool initialised = false;
  std::call_once(once, [] { initialised = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS; });
  return initialised;
}

struct LookupState {
  bool done = false;
  LookupResult result = LookupResult::kFailed;
  std::vector<IpAddress> addresses;
};

LookupResult ResultOf(int status) {
  switch (status) {
    case ARES_SUCCESS:
      return LookupResult::kFound;
    case ARES_ENOTFOUND:
    case ARES_ENODATA:
    case ARES_ENONAME:
      return LookupResult::kNotFound;
    case ARES_ETIMEOUT:
      return LookupResult::kTimedOut;
    default:
      return LookupResult::kFailed;
  }
}

// Called by c-ares from inside ares_getaddrinfo, ares_process_fd or ares_destroy, on the thread
// that makes that call, so the state needs no lock. `result` may be null when the lookup failed,
// and the loop then has no nodes to visit.
void OnAddresses(void* arg, int status, int /*timeouts*/, ares_addrinfo* result) {
  auto* state = static_cast<LookupState*>(arg);
  if (!state->done) {  // not the destruction callback of an abandoned lookup
    state->done = true;
    state->result = ResultOf(status);
    for (const ares_addrinfo_node* node = result != nullptr ? result->nodes : nullptr;
         node != nullptr; node = node->ai_next) {
      IpAddress address;
      if (node->ai_family == AF_INET && node->ai_addrlen >= sizeof(sockaddr_in)) {
        std::memcpy(address.bytes.data(),
                    &reinterpret_cast<const sockaddr_in*>(node->ai_addr)->sin_addr, 4);
      } else if (node->ai_family == AF_INET6 && node->ai_addrlen >= sizeof(sockaddr_in6)) {
        address.v6 = true;
        std::memcpy(address.bytes.data(),
                    &reinterpret_cast<const sockaddr_in6*>(node->ai_addr)->sin6_addr, 16);
      } else {
        continue;
      }
      state->addresses.push_back(address);
    }
    // Success without a usable IPv4 or IPv6 address becomes kNotFound, so kFound implies at least
    // one address.
    if (state->result == LookupResult::kFound && state->addresses.empty()) {
      state->result = LookupResult::kNotFound;
    }
  }
  // The callback owns `result`, so it is freed even when the state was already done.
  if (result != nullptr) ares_freeaddrinfo(result);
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
    // Set before the server list is applied: if that list is rejected, the destructor still has a
    // channel to destroy.
    initialised_ = true;
    return servers.empty() || ares_set_servers_ports_csv(channel_, servers.c_str()) == ARES_SUCCESS;
  }
  ares_channel get() const { return channel_; }

 private:
  ares_channel channel_ = nullptr;
  bool initialised_ = false;
};

}  // namespace

LookupResult LookUpAddresses(const std::string& name, const std::string& servers, int wake_fd,
                             std::chrono::milliseconds timeout, std::vector<IpAddress>* addresses) {
  if (!InitialiseResolverLibrary()) return LookupResult::kFailed;
  // The state outlives the channel (declared first), whose destruction may still call back.
  LookupState state;
  Channel channel;
  if (!channel.Init(servers)) return LookupResult::kFailed;

  // A negative time-out means no deadline; zero gives up at the first check unless the answer is
  // already there.
  const bool limited = timeout.count() >= 0;
  const Clock::time_point deadline = limited ? Clock::now() + timeout : Clock::time_point{};
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The callback can run before this returns, for instance for a name found in the hosts file; the
  // loop below is then skipped.
  ares_getaddrinfo(channel.get(), name.c_str(), nullptr, &hints, OnAddresses, &state);

  std::vector<PollItem> items;
  while (!state.done) {
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    // Asked again each round, since c-ares opens and closes sockets as it retries or changes
    // server.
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
      // Microseconds round up: 1 s and 200 us gives 1001 ms. Rounding down could wake just before
      // the timer expires and spin with waits of zero.
      wait = std::chrono::milliseconds(next->tv_sec * 1000 + (next->tv_usec + 999) / 1000);
    }
    if (limited) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return LookupResult::kTimedOut;
      // The shorter wait wins: with 300 ms left and a retry due in 2000 ms, Poll gets 300. A
      // negative `wait` means the resolver has no timer, so the deadline alone counts.
      if (wait.count() < 0 || left < wait) wait = left;
    }

    switch (Poll(items, wake_fd, wait)) {
      case WaitResult::kCancelled:
        return LookupResult::kCancelled;
      case WaitResult::kFailed:
        return LookupResult::kFailed;
      case WaitResult::kTimedOut:
        // With no socket given, c-ares only handles its expired timers.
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
  // `addresses` is left untouched on any other result.
  if (state.result == LookupResult::kFound) *addresses = std::move(state.addresses);
  return state.result;
}

bool HostNameToAscii(std::string_view name, std::string* ascii) {
  const std::string text(name);
  // The conversion takes a C string, so an embedded NUL would cut the name short and a different
  // host would be converted.
  if (text.find('\0') != std::string::npos) return false;
  char* converted = nullptr;
  // Non-transitional processing keeps letters such as the German sharp s distinct, where the
  // transitional form would turn it into "ss".
  const int status = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(text.c_str()),
                                    reinterpret_cast<std::uint8_t**>(&converted),
                                    IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (status != IDN2_OK || converted == nullptr) {
    idn2_free(converted);
    return false;
  }
  ascii->assign(converted);
  idn2_free(converted);
  return true;
}

}  // namespace pw::platform
