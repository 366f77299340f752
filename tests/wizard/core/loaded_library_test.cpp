// Asking the loader which file a symbol came from: the built driver library
// loaded by an unnormalised path, and addresses no file holds.
#include "wizard/core/loaded_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/wizard/wizard_test_paths.h"

namespace korvane {
namespace {

TEST(LoadedFileOf, NamesTheFileTheLoaderTookTheSymbolFrom) {
  // bin/../lib/ is where the run path of the programs finds the library.
  const std::string loaded_as = testing::ProgramFolder() + "/../lib/libTarvik_32.so";
  void* library = ::dlopen(loaded_as.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  const void* symbol = ::dlsym(library, "PassThruOpen");
  ASSERT_NE(symbol, nullptr);
  const std::string file = LoadedFileOf(symbol);
  EXPECT_EQ(file, std::filesystem::path(loaded_as).lexically_normal().string());
  EXPECT_EQ(file.find(".."), std::string::npos);
  EXPECT_TRUE(std::filesystem::equivalent(file, loaded_as));
  // The path names a library a J2534 application can load itself.
  void* again = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_EQ(again, library);
  ::dlclose(again);
  ::dlclose(library);
}

TEST(LoadedFileOf, EmptyWhereNoFileHoldsTheAddress) {
  int on_the_stack = 0;
  EXPECT_EQ(LoadedFileOf(&on_the_stack), "");
  EXPECT_EQ(LoadedFileOf(nullptr), "");
}

}  // namespace
}  // namespace korvane
