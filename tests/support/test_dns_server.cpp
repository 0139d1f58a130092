/*
 * Serves DNS over UDP from a map of names that the tests fill. One thread waits for a datagram or
 * the wake event, hands the datagram to Answer, and sends back whatever bytes come out unless they
 * are empty. The map, the silent flag and the query count are shared with the test threads under
 * mutex_, and changed_ wakes a test waiting for the count.
 */
#include "support/test_dns_server.h"

#include <array>
#include <cstdint>

namespace pw::test {

namespace {

constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypeAaaa = 28;
constexpr std::uint16_t kClassIn = 1;
constexpr std::uint8_t kNoSuchName = 3;

// Reads high byte first. The unsigned casts keep a byte above 0x7f from spreading its sign over
// the result. The caller must know that at + 1 is inside the string.
std::uint16_t Read16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[at]) << 8) |
                                    static_cast<std::uint8_t>(bytes[at + 1]));
}

void Append16(std::string* bytes, std::uint16_t value) {
  bytes->push_back(static_cast<char>(value >> 8));
  bytes->push_back(static_cast<char>(value & 0xff));
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Storing and looking up both go through here, so "Host.Test." and "host.test" meet at one key; a
// single trailing dot is dropped.
std::string LowerName(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) c = Lower(c);
  if (!lower.empty() && lower.back() == '.') lower.pop_back();
  return lower;
}

}  // namespace

TestDnsServer::TestDnsServer() {
  fd_ = platform::CreateLoopbackDatagramSocket(&port_);
  if (fd_ < 0 || !wake_.Create()) return;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    // No thread: queries go unanswered and the tests that need answers fail.
  }
}

TestDnsServer::~TestDnsServer() {
  // The wake ends the thread's wait without a timeout. The socket is closed only after the join,
  // because the thread uses it until then.
  wake_.Signal();
  if (thread_.joinable()) thread_.join();
  platform::CloseDescriptor(fd_);
}

std::string TestDnsServer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

void TestDnsServer::SetAddresses(const std::string& name,
                                 std::vector<platform::IpAddress> addresses) {
  std::lock_guard lock(mutex_);
  names_[LowerName(name)] = std::move(addresses);
}

void TestDnsServer::SetSilent(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
}

int TestDnsServer::QueryCount() const {
  std::lock_guard lock(mutex_);
  return queries_;
}

bool TestDnsServer::WaitForQueries(int count, std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, deadline, [&] { return queries_ >= count; });
}

void TestDnsServer::Run() {
  std::array<char, 1500> buffer;
  for (;;) {
    const platform::WaitResult waited =
        platform::WaitReadable(fd_, wake_.fd(), platform::kNoTimeout);
    if (waited != platform::WaitResult::kReady) return;
    std::size_t count = 0;
    platform::DatagramPeer peer;
    if (platform::ReceiveDatagram(fd_, buffer.data(), buffer.size(), &count, &peer) !=
        platform::IoResult::kDone) {
      continue;
    }
    const std::string answer = Answer(std::string(buffer.data(), count));
    if (!answer.empty()) platform::SendDatagram(fd_, answer.data(), answer.size(), peer);
  }
}

std::string TestDnsServer::Answer(const std::string& query) {
  std::lock_guard lock(mutex_);
  // Counted before the checks below, so a test can wait for a query that gets no answer.
  ++queries_;
  changed_.notify_all();
  if (silent_ || query.size() < 12 || Read16(query, 4) != 1) return {};
  // The question: labels up to the root, then its type and class.
  std::string name;
  std::size_t at = 12;
  while (at < query.size() && query[at] != 0) {
    const std::size_t length = static_cast<std::uint8_t>(query[at]);
    // A plain label has at most 63 bytes; larger values, such as compression pointers, are
    // refused. The second test keeps the label inside the query.
    if (length > 63 || at + 1 + length > query.size()) return {};
    if (!name.empty()) name.push_back('.');
    name.append(query, at + 1, length);
    at += 1 + length;
  }
  // Here `at` is on the root's zero byte, and five bytes remain: that zero, the type and the
  // class. For "a.b" it goes 12, 14, 16, so the question ends at 21. A name cut off before its
  // root fails here too.
  if (at + 5 > query.size()) return {};
  const std::size_t question_end = at + 5;
  const std::uint16_t type = Read16(query, at + 1);
  const std::uint16_t klass = Read16(query, at + 3);

  std::vector<platform::IpAddress> matching;
  const auto found = names_.find(LowerName(name));
  if (found != names_.end() && klass == kClassIn) {
    for (const platform::IpAddress& address : found->second) {
      if ((type == kTypeAaaa && address.v6) || (type == kTypeA && !address.v6)) {
        matching.push_back(address);
      }
    }
  }
  std::string answer = query.substr(0, 2);  // the query's id
  // The client's recursion-desired bit is echoed: a set bit makes the next byte 0x85.
  const std::uint8_t recursion = static_cast<std::uint8_t>(query[2]) & 0x01;
  answer.push_back(static_cast<char>(0x84 | recursion));  // a response, authoritative
  answer.push_back(static_cast<char>(0x80 | (found == names_.end() ? kNoSuchName : 0)));
  Append16(&answer, 1);
  Append16(&answer, static_cast<std::uint16_t>(matching.size()));
  Append16(&answer, 0);
  Append16(&answer, 0);
  answer.append(query, 12, question_end - 12);
  for (const platform::IpAddress& address : matching) {
    // The two top bits mark a pointer; the rest is offset 12, where the question's name starts.
    Append16(&answer, 0xc00c);  // the name of the question
    Append16(&answer, type);
    Append16(&answer, kClassIn);
    // The lifetime has 32 bits, written as a zero high half and then the low half.
    Append16(&answer, 0);
    Append16(&answer, 60);  // seconds to keep it
    const std::uint16_t length = address.v6 ? 16 : 4;
    Append16(&answer, length);
    answer.append(reinterpret_cast<const char*>(address.bytes.data()), length);
  }
  return answer;
}

}  // namespace pw::test
