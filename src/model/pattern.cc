#include "model/pattern.h"

#include <re2/re2.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace tev::model {

namespace {
re2::RE2::Options regex_options() {
  re2::RE2::Options options;  // engine defaults: UTF-8, case-sensitive, dot excludes \n
  options.set_log_errors(false);
  return options;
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
  {
    re2::RE2 probe(regex, regex_options());
    if (!probe.ok()) {
      return std::unexpected(PatternError{PatternError::Kind::InvalidRegex, std::move(name),
                                          probe.error()});
    }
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
    re2::RE2 once(regex_, regex_options());
    if (!once.ok()) {
      return std::unexpected(PatternError{PatternError::Kind::CompileFailed, name_, once.error()});
    }
    return re2::RE2::PartialMatch(subject, once);
  }
  const re2::RE2* re = matcher_->compiled.load(std::memory_order_acquire);
  if (re == nullptr) {
    std::lock_guard<std::mutex> lock(matcher_->mu);
    re = matcher_->compiled.load(std::memory_order_relaxed);
    if (re == nullptr) {
      auto fresh = std::make_unique<re2::RE2>(regex_, regex_options());
      if (!fresh->ok()) {
        return std::unexpected(
            PatternError{PatternError::Kind::CompileFailed, name_, fresh->error()});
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
