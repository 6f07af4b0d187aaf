#pragma once
// A temporary directory per test, removed afterwards, with helpers to lay out a tree.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tev::registry::testing {

class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tev-registry-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = std::filesystem::canonical(pattern);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const std::filesystem::path& dir() const { return dir_; }

  // Writes `content` to `relative` below the tree, creating parent directories.
  std::filesystem::path write(std::string_view relative, std::string_view content = "") const {
    const std::filesystem::path path = dir_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
    return path;
  }

  std::filesystem::path mkdir(std::string_view relative) const {
    const std::filesystem::path path = dir_ / relative;
    std::filesystem::create_directories(path);
    return path;
  }

  // A registry file `.tev-registry.toml` in `relative` (a directory below the tree).
  std::filesystem::path registry(std::string_view content, std::string_view relative = "") const {
    return write((std::filesystem::path(relative) / ".tev-registry.toml").string(), content);
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace tev::registry::testing
