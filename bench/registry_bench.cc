// Namespace registry: lookups for one path, and resolution of a 2,000-file tree.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "registry/namespace_registry.h"
#include "registry/resolve_files.h"

namespace {

namespace fs = std::filesystem;
using tev::registry::NamespaceRegistry;

constexpr int kModules = 40;
constexpr int kFilesPerModule = 50;

// A tree src/mNN/{a,b}/fNN.tev with one namespace per module plus catch-alls, made once
// and removed at exit.
struct Tree {
  fs::path root;
  NamespaceRegistry registry;
  std::vector<std::string> paths;

  Tree() {
    std::string dir = (fs::temp_directory_path() / "tev-registry-bench-XXXXXX").string();
    root = fs::canonical(::mkdtemp(dir.data()));
    std::string toml = "version = 1\n[[namespaces]]\nnamespace = \"app\"\npatterns = [\"src/**\"]\n"
                       "[[namespaces]]\nnamespace = \"any\"\npatterns = [\"*.tev\"]\n";
    for (int m = 0; m < kModules; ++m) {
      const std::string module = std::string(1, 'm').append(std::to_string(m));
      toml += "[[namespaces]]\nnamespace = \"";
      toml += module;
      toml += "\"\npatterns = [\"src/";
      toml += module;
      toml += "/{a,b}/*.tev\"]\n";
      for (int f = 0; f < kFilesPerModule; ++f) {
        std::string rel = "src/";
        rel += module;
        rel += f % 2 ? "/a/f" : "/b/f";
        rel += std::to_string(f);
        rel += ".tev";
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << "";
        paths.push_back(rel);
      }
    }
    std::ofstream(root / ".tev-registry.toml") << toml;
    registry = std::move(*tev::registry::from_file(root / ".tev-registry.toml"));
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

void BM_NamespaceFor(benchmark::State& state) {
  Tree& t = tree();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tev::registry::namespace_for(t.registry, t.paths[i], true));
    i = (i + 1) % t.paths.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NamespaceFor);

void BM_ResolveFiles(benchmark::State& state) {
  Tree& t = tree();
  for (auto _ : state) benchmark::DoNotOptimize(tev::registry::resolve_files(t.registry, true));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(t.paths.size()));
}
BENCHMARK(BM_ResolveFiles)->Unit(benchmark::kMillisecond);

}  // namespace
