// The built library as the service sees it: loaded at run time, functions found by their
// plain names, configured through the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "bytes.h"
#include "temp_dir.h"
#include "tolvane/status.h"
#include "tolvane/tolvane.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace sim {
namespace {

using sim_test::TempDir;
using sim_test::WriteFile;

// Holds the handle from the platform's loader and looks functions up in it by name; loaded() must
// be true before find() means anything.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(const char* path) {
#if defined(_WIN32)
    handle_ = LoadLibraryA(path);
#else
    // RTLD_NOW makes an unresolved symbol fail here rather than at a later call, and RTLD_LOCAL
    // keeps the library's symbols out of global lookup.
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
  }
  // Never unloaded, like the service does.
  bool loaded() const { return handle_ != nullptr; }

  template <typename Function>
  Function* find(const char* name) const {
#if defined(_WIN32)
    return reinterpret_cast<Function*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
    // Null when the name is not exported, for example because it was exported under a mangled C++
    // name.
    return reinterpret_cast<Function*>(dlsym(handle_, name));
#endif
  }

 private:
  void* handle_ = nullptr;
};

void SetEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

TEST(Exports, PlainNamesAndCallerBuffers) {
  const TempDir dir;
  WriteFile(dir.file("scenario"),
            "reader open\ncard tag ntag213 uid=04112233445566\nfield tag\n"
            "force GetLastCardIdEx uid=0102030405060708090A uidlen=10\n");
  // Set before the library is loaded, so the values are in place whenever it reads them.
  SetEnvironment("VYK_SIM_SCENARIO", dir.file("scenario"));
  SetEnvironment("VYK_SIM_LOG", dir.file("log"));
  const LoadedLibrary library(TOLVANE_SIM_PATH);
  ASSERT_TRUE(library.loaded());

  for (const char* name :
       {"ReaderOpen", "ReaderClose", "GetCardIdEx", "GetLastCardIdEx", "GetQuorinCardType",
        "BlockRead_PK", "BlockWrite_PK", "ReaderUISignal", "ReaderKeyWrite"}) {
    EXPECT_NE(library.find<void()>(name), nullptr) << name;
  }
  // decltype takes just the signature from the header; the address comes from the loaded library.
  const auto open = library.find<decltype(ReaderOpen)>("ReaderOpen");
  const auto card_id = library.find<decltype(GetCardIdEx)>("GetCardIdEx");
  const auto last_card_id = library.find<decltype(GetLastCardIdEx)>("GetLastCardIdEx");
  const auto card_type = library.find<decltype(GetQuorinCardType)>("GetQuorinCardType");
  const auto read = library.find<decltype(BlockRead_PK)>("BlockRead_PK");
  ASSERT_TRUE(open && card_id && last_card_id && card_type && read);

  EXPECT_EQ(open(), tolvane::ZQ_OK);
  // The UID buffer sits between guard bytes that must survive a 10-byte UID.
  uint8_t buffer[12] = {0xEE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE};
  uint8_t sak = 0xEE;
  uint8_t length = 0;
  // Ten bytes lie between the guards, from buffer + 1 to buffer + 10.
  ASSERT_EQ(card_id(&sak, buffer + 1, &length), tolvane::ZQ_OK);
  EXPECT_EQ(sak, 0x00);
  EXPECT_EQ(length, 7);
  EXPECT_EQ(ToHex(buffer, 12), "EE04112233445566000000EE");
  // The forced reply replaces the 7-byte UID of the tag with a 10-byte one, which fills the space
  // exactly up to the second guard.
  ASSERT_EQ(last_card_id(&sak, buffer + 1, &length), tolvane::ZQ_OK);
  EXPECT_EQ(length, 10);
  EXPECT_EQ(ToHex(buffer, 12), "EE0102030405060708090AEE");

  EXPECT_EQ(card_type(nullptr), tolvane::PARAMETERS_ERROR);
  const uint8_t key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
  uint8_t data[16] = {};
  EXPECT_EQ(read(data, 0, 0x60, key), tolvane::ZQ_OK);
  // BCC0 is 88^04^11^22 = BF, where 88 is the cascade tag.
  EXPECT_EQ(ToHex(data, 4), "041122BF");  // UID0-2 and BCC0
  // An ntag213 has pages 0 to 44, so 45 is the first address past the end.
  EXPECT_EQ(read(data, 45, 0x60, key), tolvane::MAX_ADDRESS_EXCEEDED);
}

}  // namespace
}  // namespace sim
