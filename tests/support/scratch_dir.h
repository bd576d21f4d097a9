/*
 * Gives each test a uniquely named folder under the system's temporary directory and removes it
 * with its contents afterwards, so tests can use fixed file names without clashing. The writing
 * helpers return the full path, ready to hand to the code under test. A derived SetUp has to run
 * this one before it writes anything.
 */
#pragma once
// A fresh folder per test for the sample and list files it writes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class ScratchDir : public ::testing::Test {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vostek_data_XXXXXX").string();
    // Replaces the X's in pattern itself, hence the mutable buffer.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    // Selects the overload that reports errors here instead of throwing.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // Returns the absolute path of name inside the folder.
  std::string path(const std::string& name) const { return dir + "/" + name; }

  std::string write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path(name), std::ios::binary);
    out << bytes;
    return path(name);
  }

  std::string writeFloats(const std::string& name, const std::vector<float>& values) const {
    return write(name, std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)));
  }

  static std::string readBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string dir;
};
