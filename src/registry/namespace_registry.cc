#include "registry/namespace_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "registry/glob.h"
#include "registry/path_text.h"
#include "registry/registry_file.h"
#include "support/try.h"

namespace tev::registry {
namespace fs = std::filesystem;

namespace {

// A registry file is a few lines; the cap keeps a huge file named by mistake from exhausting
// memory.
constexpr std::size_t kMaxRegistryBytes = std::size_t{16} << 20;

std::string os_text(int error) { return std::error_code(error, std::generic_category()).message(); }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Only a regular file is read. A FIFO can block forever (with a writer that never writes),
// a device can never end or act on being opened, and /dev/null would pass for an empty file.
std::optional<RegistryError> refuse_unless_regular(const fs::path& path, const struct stat& info) {
  if (S_ISREG(info.st_mode)) return std::nullopt;
  if (S_ISDIR(info.st_mode)) return RegistryError::io(os_text(EISDIR));
  return RegistryError::io(path.string() + ": not a regular file");
}

RegistryResult<std::string> read_text(const fs::path& path) {
  // The type is decided from the path before anything is opened, and again on the open
  // descriptor in case the path was replaced in between; non-blocking so that even then
  // opening a FIFO cannot hang.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(RegistryError::io(os_text(errno)));
  if (auto refused = refuse_unless_regular(path, info)) return std::unexpected(std::move(*refused));
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(RegistryError::io(os_text(errno)));
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(RegistryError::io(os_text(errno)));
  if (auto refused = refuse_unless_regular(path, info)) return std::unexpected(std::move(*refused));
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(RegistryError::io(os_text(errno)));
    }
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > kMaxRegistryBytes) {
      return std::unexpected(
          RegistryError::io("registry file is larger than " + std::to_string(kMaxRegistryBytes) + " bytes"));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(text)) return std::unexpected(RegistryError::io("stream did not contain valid UTF-8"));
  return text;
}

RegistryResult<NamespaceEntry> compile_entry(RawNamespace raw) {
  if (raw.patterns.empty()) return std::unexpected(RegistryError::empty_patterns(raw.namespace_));
  constexpr GlobOptions kRegistryGlob{.literal_separator = false, .backslash_escape = false};
  std::string alternation;
  for (const auto& pattern : raw.patterns) {
    auto regex = glob_to_regex(pattern, kRegistryGlob);
    if (!regex) return std::unexpected(RegistryError::invalid_pattern(pattern, raw.namespace_, regex.error()));
    if (auto compiled = compile_regex(*regex); !compiled) {
      return std::unexpected(RegistryError::invalid_pattern(pattern, raw.namespace_, compiled.error()));
    }
    if (!alternation.empty()) alternation += '|';
    alternation += "(?:" + *regex + ")";
  }
  auto matcher = compile_regex(alternation);
  if (!matcher) {
    std::string joined;
    for (const auto& pattern : raw.patterns) {
      if (!joined.empty()) joined += ',';
      joined += pattern;
    }
    return std::unexpected(RegistryError::invalid_pattern(std::move(joined), raw.namespace_, matcher.error()));
  }
  NamespaceEntry entry;
  for (const auto& pattern : raw.patterns) entry.specificity = std::max(entry.specificity, pattern_specificity(pattern));
  entry.namespace_ = std::move(raw.namespace_);
  entry.patterns = std::move(raw.patterns);
  entry.matcher = std::move(*matcher);
  return entry;
}

// The text a path is matched as: its components below `root` joined by "/", or nullopt
// when the path does not lie under the root.
std::optional<std::string> relative_text(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || p->native() != r->native()) return std::nullopt;
  }
  std::string out;
  for (; p != path.end(); ++p) {
    const std::string& part = p->native();
    if (part.empty() || part == ".") continue;
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// The operating system reads a path up to its first NUL, so such a path would name a
// different file than the one given.
bool has_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

RegistryError nul_in_path() { return RegistryError::io("path contains a nul byte"); }

}  // namespace

std::size_t pattern_specificity(std::string_view pattern) {
  const std::size_t stop = pattern.find_first_of("*?[]{}\\");
  return stop == std::string_view::npos ? pattern.size() : stop;
}

RegistryResult<NamespaceRegistry> from_file(const fs::path& path) {
  if (has_nul(path)) return std::unexpected(nul_in_path());
  auto text = read_text(path);
  TEV_TRY(text);
  auto raw = read_registry_toml(*text);
  TEV_TRY(raw);
  if (raw->version != 1) return std::unexpected(RegistryError::unsupported_version(raw->version));
  if (raw->namespaces.empty()) return std::unexpected(RegistryError::no_namespaces());

  fs::path directory = path.parent_path();
  if (directory.empty()) directory = ".";
  std::error_code ec;
  fs::path root = fs::canonical(directory, ec);
  if (ec) return std::unexpected(RegistryError::io(ec.message()));

  NamespaceRegistry registry;
  registry.root = std::move(root);
  registry.default_namespace = raw->default_namespace.value_or("default");
  registry.namespaces.reserve(raw->namespaces.size());
  for (auto& namespace_ : raw->namespaces) {
    auto entry = compile_entry(std::move(namespace_));
    TEV_TRY(entry);
    registry.namespaces.push_back(std::move(*entry));
  }
  return registry;
}

RegistryResult<std::optional<NamespaceRegistry>> discover(const fs::path& start) {
  if (has_nul(start)) return std::unexpected(nul_in_path());
  std::error_code ec;
  fs::path directory = start;
  if (fs::is_regular_file(start, ec)) {
    directory = start.parent_path();
    if (directory.empty()) directory = ".";
  }
  fs::path current = fs::canonical(directory, ec);
  if (ec) return std::unexpected(RegistryError::io(ec.message()));
  while (true) {
    const fs::path candidate = current / kRegistryFileName;
    if (fs::is_regular_file(candidate, ec)) {
      auto registry = from_file(candidate);
      TEV_TRY(registry);
      return std::optional<NamespaceRegistry>(std::move(*registry));
    }
    fs::path parent = current.parent_path();
    if (parent == current) return std::optional<NamespaceRegistry>();
    current = std::move(parent);
  }
}

RegistryResult<std::string> namespace_for(const NamespaceRegistry& registry, std::string_view path,
                                          bool fail_on_ambiguity) {
  const fs::path given(path);
  const fs::path joined = given.is_absolute() ? given : registry.root / given;
  std::error_code ec;
  fs::path full;
  if (has_nul(joined)) ec = std::make_error_code(std::errc::invalid_argument);
  else full = fs::canonical(joined, ec);
  // A path that cannot be canonicalised (it need not exist) is taken by its text, with
  // "." and ".." folded so that "../x" is not mistaken for a path under the root.
  if (ec) full = joined.lexically_normal();

  auto relative = relative_text(full, registry.root);
  if (!relative) return registry.default_namespace;
  std::string text = lossy_utf8(*relative);
  std::replace(text.begin(), text.end(), '\\', '/');
  std::size_t skip = 0;
  while (text.compare(skip, 2, "./") == 0) skip += 2;
  text.erase(0, skip);

  std::vector<const NamespaceEntry*> candidates;
  std::size_t best = 0;
  for (const auto& entry : registry.namespaces) {
    if (!entry.matches(text)) continue;
    if (entry.specificity > best) {
      candidates.clear();
      best = entry.specificity;
    }
    if (entry.specificity == best) candidates.push_back(&entry);
  }
  if (candidates.empty()) return registry.default_namespace;

  std::vector<std::string> names;
  for (const auto* entry : candidates) names.push_back(entry->namespace_);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.size() > 1 && fail_on_ambiguity) {
    return std::unexpected(RegistryError::ambiguous_namespace(std::string(path), std::move(names)));
  }
  return names.front();
}

}  // namespace tev::registry
