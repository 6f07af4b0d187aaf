/*
 * Out-of-line parts of BufferedWriter: a spare buffer per thread that each finished writer hands
 * back, long raw text, and strings that need escapes.
 */
#include "json/canonical.h"

#include "support/thread_setup.h"

namespace tev::json {

namespace {
thread_local std::unique_ptr<char[]> spare_buffer;
const support::ThreadSetupStep kSetUpSpareBuffer{[] { support::touch(spare_buffer); }};
}  // namespace

std::unique_ptr<char[]> BufferedWriter::take_buffer() {
  if (spare_buffer) return std::move(spare_buffer);
  return std::unique_ptr<char[]>(new char[kCapacity]);
}

BufferedWriter::~BufferedWriter() {
  // One spare is kept per thread; a buffer beyond it is freed with its writer.
  if (!spare_buffer) spare_buffer = std::move(buf_);
}

void BufferedWriter::raw_slow(std::string_view text) {
  flush();
  // Text of a full buffer or more bypasses the emptied buffer, so the copy is appended here and
  // not by keep_copy.
  if (text.size() >= kCapacity) {
    drain_(context_, text);
    if (copy_ != nullptr) copy_->append(text);
    return;
  }
  std::memcpy(buf_.get(), text.data(), text.size());
  used_ = text.size();
}

void BufferedWriter::string_slow(std::string_view s) {
  std::size_t i = support::next_escaped(s, 0);
  put('"');
  std::size_t run = 0;
  for (; i < s.size(); i = support::next_escaped(s, i + 1)) {
    raw(s.substr(run, i - run));
    run = i + 1;
    char e[kMaxEscape];
    raw(std::string_view(e, write_escape(static_cast<unsigned char>(s[i]), e)));
  }
  raw(s.substr(run));
  put('"');
}

}  // namespace tev::json
