// A web server's response, read line by line through a real socket and processed as a
// page check does: the lines are exactly those of the plain line rule, nothing crashes,
// and the header text grows no larger than the response allows.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "model/page_record.h"
#include "platform/net.h"
#include "scan/line_connection.h"
#include "scan/page_check.h"

namespace {

// The line rule written plainly, byte by byte: CR or LF ends a line, and a CR or LF right
// after it belongs to the same line end. What a reader sees that stops at an empty line
// of a closed connection.
std::vector<std::string> ReferenceLines(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t i = 0;
  while (i < size) {
    const char c = static_cast<char>(data[i++]);
    if (c == '\r' || c == '\n') {
      // An empty line whose single line end is the last byte comes with the close, and
      // a reader that stops at an empty line of a closed connection never sees it.
      if (i == size && line.empty()) break;
      if (i < size && (data[i] == '\r' || data[i] == '\n')) ++i;
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1 << 20)) return 0;
  int ours = -1;
  int theirs = -1;
  if (!pw::platform::CreateStreamPair(&ours, &theirs)) std::abort();
  std::thread server([&] {
    pw::platform::SendAll(theirs, std::string_view(reinterpret_cast<const char*>(data), size), -1,
                          pw::platform::kNoTimeout);
    pw::platform::CloseDescriptor(theirs);
  });
  pw::LineConnection socket;
  if (!socket.AdoptForTesting(ours)) std::abort();
  std::vector<std::string> lines;
  for (;;) {
    std::string line = socket.ReadLine();
    if (line.empty() && socket.IsClosed()) break;
    lines.push_back(std::move(line));
  }
  server.join();
  if (lines != ReferenceLines(data, size)) std::abort();

  pw::PageRecord work;
  work.keep_local_copy = size > 0 && (data[0] & 1);
  work.signature = "CRC = 0x00000000";
  pw::CheckState check;
  check.current_url = "http://h/p";
  pw::FetchState fetch;
  for (const std::string& line : lines) {
    if (!pw::ProcessLine(line, work, check, fetch)) break;
  }
  if (work.header.size() > 2 * size + 2) std::abort();
  return 0;
}
