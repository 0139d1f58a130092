// A web server's response, read line by line through a real socket and processed as a
// page check does: never a crash, never a line end inside a line, and the kept text and
// header grow no larger than the response.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "model/page_record.h"
#include "platform/net.h"
#include "scan/line_socket.h"
#include "scan/page_check.h"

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
  pw::CLineSocket socket;
  if (!socket.AdoptForTesting(ours)) std::abort();

  pw::CUrl work;
  work.keep_local_copy = size > 0 && (data[0] & 1);
  work.signature = "CRC = 0x00000000";
  pw::CheckState check;
  check.current_url = "http://h/p";
  pw::FetchState fetch;
  std::size_t line_bytes = 0;
  for (;;) {
    const std::string line = socket.ReadLine();
    if (line.empty() && socket.IsClosed()) break;
    if (line.find_first_of("\r\n") != std::string::npos) std::abort();
    line_bytes += line.size();
    if (line_bytes > size) std::abort();
    if (!pw::ProcessLine(line, work, check, fetch)) break;
  }
  // Drain what is left so the writer can finish.
  while (socket.GetChar() != pw::CLineSocket::kEndOfData) {
  }
  server.join();
  return 0;
}
