// A registry file and the namespaces it gives to paths. The input is the TOML text, then any
// number of paths, separated by NUL bytes. Loading reads a real file, so each input writes the
// text into a directory of its own first.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "registry/namespace_registry.h"
#include "registry/registry_file.h"

using namespace tev;
namespace fs = std::filesystem;

namespace {

// A directory of the input's own, gone when the input is done: a run that is stopped from
// outside (a fork, a merge, a time limit) then leaves at most one behind.
struct ScratchTree {
  fs::path dir;
  ScratchTree() {
    std::string pattern = (fs::temp_directory_path() / "tev-fuzz-registry-XXXXXX").string();
    if (!mkdtemp(pattern.data())) fuzz::fail("a scratch directory can be made");
    dir = pattern;
    fs::create_directories(dir / "src" / "core");
  }
  ~ScratchTree() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::split_parts(data, size);
  const ScratchTree tree;
  const fs::path file = tree.dir / registry::kRegistryFileName;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(parts[0].data(), static_cast<std::streamsize>(parts[0].size()));
  }
  auto loaded = registry::from_file(file);
  if (!loaded) return 0;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    auto lenient = registry::namespace_for(*loaded, parts[i], false);
    fuzz::check(lenient.has_value(), "without the ambiguity check every path gets a namespace");
    auto strict = registry::namespace_for(*loaded, parts[i], true);
    if (strict) fuzz::check(*strict == *lenient, "both modes agree where neither fails");
  }
  return 0;
}
