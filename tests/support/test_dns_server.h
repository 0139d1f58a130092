#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace pw::test {

// A name server on 127.0.0.1 for tests: an ephemeral UDP port and one thread. It answers
// A and AAAA queries for the names it was given with their addresses of that family, in
// the order given; a name it knows without an address of the family asked gets an empty
// answer, any other name "no such name" (NXDOMAIN). Silent, it answers nothing. Names
// compare without regard to case. Every public member may be called from any thread; the
// destructor stops the thread.
class TestDnsServer {
 public:
  TestDnsServer();
  ~TestDnsServer();
  TestDnsServer(const TestDnsServer&) = delete;
  TestDnsServer& operator=(const TestDnsServer&) = delete;

  // "127.0.0.1:PORT", as LineConnection::SetNameServersForTesting takes it.
  std::string Address() const;
  void SetAddresses(const std::string& name, std::vector<platform::IpAddress> addresses);
  void SetSilent(bool silent);
  // Queries received, answered or not.
  int QueryCount() const;
  bool WaitForQueries(int count, std::chrono::milliseconds deadline);

 private:
  void Run();
  // The answer to one query, or empty when there is none to send.
  std::string Answer(const std::string& query);

  int fd_ = -1;
  int port_ = 0;
  platform::WakeEvent wake_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  std::map<std::string, std::vector<platform::IpAddress>> names_;  // lower-case names
  bool silent_ = false;
  int queries_ = 0;
  std::thread thread_;  // last: starts once the rest exists
};

}  // namespace pw::test
