// Named file mappings shared with another process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_support.h"
#include "windows.h"

using namespace pwtest;

namespace {

SIZE_T viewSize(LPCVOID p) {
  MEMORY_BASIC_INFORMATION info{};
  return VirtualQuery(p, &info, sizeof info) == sizeof info ? info.RegionSize : 0;
}

TEST(FileMapping, WrittenByOneProcessReadByAnotherWithItsSize) {
  const size_t size = 12345;  // not a whole number of pages: readers must see this, not more
  HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, "PwTestMap");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  auto* view = static_cast<unsigned char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(viewSize(view), size);
  EXPECT_EQ(viewSize(view + 5000), size - 4096);  // from the page of the address to the end
  for (size_t i = 0; i < size; ++i) view[i] = static_cast<unsigned char>(i * 7);

  Peer reader(L"read-map PwTestMap " + std::to_wstring(size));
  EXPECT_EQ(reader.finish(), 0);
  EXPECT_EQ(std::memcmp(view, "seen", 4), 0);  // the reader's write is visible here

  UnmapViewOfFile(view);
  CloseHandle(h);
}

TEST(FileMapping, OpenCreateAgainGrowAndNameLifetime) {
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "PwTestMissing"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  HANDLE first = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"PwTestGrow");
  ASSERT_NE(first, nullptr);
  auto* firstView = static_cast<char*>(MapViewOfFile(first, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(firstView, nullptr);
  std::strcpy(firstView, "hello");

  // The same name again (also with the global prefix) is the same mapping, grown on request.
  HANDLE again = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 10000, "Global\\PwTestGrow");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  auto* againView = static_cast<char*>(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(againView, nullptr);
  EXPECT_EQ(viewSize(againView), 10000u);
  EXPECT_STREQ(againView, "hello");

  // Views reach neither past the end nor start off a page boundary.
  EXPECT_EQ(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 10001), nullptr);
  EXPECT_EQ(MapViewOfFile(again, FILE_MAP_READ, 0, 100, 0), nullptr);
  EXPECT_EQ(MapViewOfFile(again, FILE_MAP_READ, 0, 16384, 0), nullptr);
  auto* tail = static_cast<char*>(MapViewOfFile(again, FILE_MAP_READ, 0, 4096, 0));
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(viewSize(tail), 10000u - 4096u);
  UnmapViewOfFile(tail);

  // A read-only handle gives no writable view.
  HANDLE readOnly = OpenFileMappingA(FILE_MAP_READ, FALSE, "PwTestGrow");
  ASSERT_NE(readOnly, nullptr);
  EXPECT_EQ(MapViewOfFile(readOnly, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  CloseHandle(readOnly);

  // The creator's close takes the name away; mapped views stay readable.
  CloseHandle(first);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "PwTestGrow"), nullptr);
  EXPECT_STREQ(againView, "hello");
  EXPECT_TRUE(UnmapViewOfFile(againView));
  EXPECT_FALSE(UnmapViewOfFile(againView));
  UnmapViewOfFile(firstView);
  CloseHandle(again);
  EXPECT_FALSE(CloseHandle(again));

  int onStack = 0;
  MEMORY_BASIC_INFORMATION info{};
  EXPECT_EQ(VirtualQuery(&onStack, &info, sizeof info), 0u);
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, "PwTestZero"), nullptr);
  EXPECT_EQ(MapViewOfFile(nullptr, FILE_MAP_READ, 0, 0, 0), nullptr);
}

}  // namespace
