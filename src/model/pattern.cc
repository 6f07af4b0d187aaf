#include "model/pattern.h"

#include <re2/re2.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "model/unicode_classes.h"

namespace tev::model {

namespace {
re2::RE2::Options regex_options() {
  re2::RE2::Options options;  // engine defaults: UTF-8, case-sensitive, dot excludes \n
  options.set_log_errors(false);
  return options;
}

// The engine's form of the expression: its classes read over Unicode.
std::unique_ptr<re2::RE2> compile(const std::string& regex) {
  return std::make_unique<re2::RE2>(with_unicode_classes(regex), regex_options());
}

// Why `compiled` failed, in the engine's words about the expression as written, so that the
// message quotes the user's text. Only an expression that compiles as written but outgrows
// the engine's size budget with the wider classes keeps the compiled form's description,
// which quotes no text.
std::string refusal(const re2::RE2& compiled, const std::string& regex) {
  const re2::RE2 as_written(regex, regex_options());
  return as_written.ok() ? compiled.error() : as_written.error();
}
}  // namespace

// A once-filled cell. The fast path is one acquire load; the mutex only serialises the first
// compile, so racing first callers wait for one compile instead of each running their own.
struct Pattern::Matcher {
  std::mutex mu;
  std::atomic<const re2::RE2*> compiled{nullptr};
  std::unique_ptr<re2::RE2> owner;  // written once under `mu`
};

std::string PatternError::message() const {
  switch (kind) {
    case Kind::InvalidRegex:
      return "Invalid regex for pattern '" + name + "': " + detail;
    case Kind::CompileFailed:
      return detail;
  }
  return detail;
}

Pattern::Pattern(std::string name, std::string namespace_, std::string regex)
    : name_(std::move(name)),
      ns_(std::move(namespace_)),
      regex_(std::move(regex)),
      id_(ConceptId::from_concept(ns_, name_)),
      matcher_(std::make_shared<Matcher>()) {}

std::expected<Pattern, PatternError> Pattern::create(std::string name, std::string namespace_,
                                                     std::string regex) {
  if (auto probe = compile(regex); !probe->ok()) {
    return std::unexpected(
        PatternError{PatternError::Kind::InvalidRegex, std::move(name), refusal(*probe, regex)});
  }
  return Pattern(std::move(name), std::move(namespace_), std::move(regex));
}

std::expected<Pattern, PatternError> Pattern::create(std::string name, std::string namespace_,
                                                     std::string regex, CheckedRegexes& checked) {
  if (checked.compiled_.contains(regex))
    return Pattern(std::move(name), std::move(namespace_), std::move(regex));
  auto pattern = create(std::move(name), std::move(namespace_), std::move(regex));
  if (pattern) checked.compiled_.insert(pattern->regex());
  return pattern;
}

std::expected<bool, PatternError> Pattern::is_match(std::string_view text) const {
  const re2::StringPiece subject(text.data(), text.size());
  if (!matcher_) {  // a moved-from pattern: still answer, just without a cache
    const auto once = compile(regex_);
    if (!once->ok()) {
      return std::unexpected(
          PatternError{PatternError::Kind::CompileFailed, name_, refusal(*once, regex_)});
    }
    return re2::RE2::PartialMatch(subject, *once);
  }
  const re2::RE2* re = matcher_->compiled.load(std::memory_order_acquire);
  if (re == nullptr) {
    std::lock_guard<std::mutex> lock(matcher_->mu);
    re = matcher_->compiled.load(std::memory_order_relaxed);
    if (re == nullptr) {
      auto fresh = compile(regex_);
      if (!fresh->ok()) {
        return std::unexpected(
            PatternError{PatternError::Kind::CompileFailed, name_, refusal(*fresh, regex_)});
      }
      matcher_->owner = std::move(fresh);
      re = matcher_->owner.get();
      matcher_->compiled.store(re, std::memory_order_release);
    }
  }
  return re2::RE2::PartialMatch(subject, *re);
}

bool Pattern::has_compiled_matcher() const noexcept {
  return matcher_ && matcher_->compiled.load(std::memory_order_acquire) != nullptr;
}

}  // namespace tev::model
