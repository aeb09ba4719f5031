/*
 * Drives a TWAIN manager the way an application would, and supplies the files, pictures and image
 * codecs that tests compare its results with. Each App operation fills a TWAIN structure and
 * passes it through call() to the manager's single entry point. The usual order is openDsm,
 * entryPoints, openSource, capability settings, enable, waitEvent, page transfers each followed by
 * endXfer, then disable. The result of entryPoints is shared state: it decides whether alloc,
 * lock, unlock and release use the manager's memory functions or the C heap. Pictures travel as
 * top-down RGB, and the BMP, DIB and JPEG helpers convert to and from that form.
 */
#include "twain_app.h"

#include <dlfcn.h>
#include <jpeglib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

namespace twtest {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string base = (fs::temp_directory_path() / "pw-twain-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated copy of
  // the template.
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty, the same as an empty file.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeJson(const std::string& path, const nlohmann::json& j) {
  std::ofstream out(path);
  out << j.dump(2);
}

// One JSON value per line. A missing file gives an empty list, while a malformed line makes parse
// throw.
std::vector<nlohmann::json> readLog(const std::string& path) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

Rgb noisePicture(int width, int height, unsigned seed) {
  Rgb p{width, height, Bytes(static_cast<size_t>(width) * height * 3)};
  // mt19937's sequence is fixed by the C++ standard, so the same size and seed give the same
  // picture on every run.
  std::mt19937 rng(seed);
  for (auto& b : p.rgb) b = static_cast<uint8_t>(rng());
  return p;
}

Rgb smoothPicture(int width, int height) {
  Rgb p{width, height, Bytes(static_cast<size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* d = &p.rgb[(static_cast<size_t>(y) * width + x) * 3];
      // Red runs from 0 in the first column to 255 in the last: at width 3 the columns are 0, 127
      // and 255. max keeps the divisor at 1 for a picture one pixel wide.
      d[0] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
      d[1] = static_cast<uint8_t>(y * 255 / std::max(1, height - 1));
      // The cast wraps modulo 256, so blue jumps once x and y are far enough apart: x - y = 512
      // gives 256, stored as 0.
      d[2] = static_cast<uint8_t>(128 + (x - y) / 4);
    }
  return p;
}

Bytes encodeJpeg(const Rgb& picture, int quality) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The standard error manager ends the process on a fatal libjpeg error, so no failure comes back
  // to the caller.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // With a null buffer and size 0 libjpeg allocates the output itself and may replace it as it
  // grows. buf and size are final only after jpeg_finish_compress, and the caller has to free the
  // buffer.
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = picture.width;
  c.image_height = picture.height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(&picture.rgb[static_cast<size_t>(c.next_scanline) * picture.width * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(buf, buf + size);
  std::free(buf);
  return out;
}

Rgb decodeJpeg(const Bytes& jpeg) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), jpeg.size());
  jpeg_read_header(&d, TRUE);
  // Must follow jpeg_read_header, which sets the default output space, and precede
  // jpeg_start_decompress, which fixes the output size and format used below.
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  Rgb p{static_cast<int>(d.output_width), static_cast<int>(d.output_height), {}};
  p.rgb.resize(static_cast<size_t>(p.width) * p.height * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &p.rgb[static_cast<size_t>(d.output_scanline) * p.width * 3];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return p;
}

namespace {
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
uint32_t get32(const Bytes& b, size_t at) {
  // Little-endian, like put32. The top byte is widened to unsigned first, so that a value of 128
  // or more is not shifted into the sign bit of an int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
}  // namespace

Bytes makeBmp(const Rgb& p, int bitCount, bool topDown) {
  // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits are 15 bytes, and (120 + 31)
  // / 32 * 4 gives 16.
  size_t row = ((static_cast<size_t>(p.width) * bitCount + 31) / 32) * 4;
  size_t palette = bitCount == 8 ? 1024 : 0;
  // File header, info header, then palette: pixels start at byte 54 for 24-bit and at 1078 for
  // 8-bit.
  size_t off = 14 + 40 + palette;
  Bytes b(off + row * p.height, 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 2, static_cast<uint32_t>(b.size()));
  put32(b, 10, static_cast<uint32_t>(off));
  put32(b, 14, 40);
  put32(b, 18, static_cast<uint32_t>(p.width));
  // A negative height is how a BMP says that its first stored row is the top one.
  put32(b, 22, static_cast<uint32_t>(topDown ? -p.height : p.height));
  put16(b, 26, 1);
  put16(b, 28, static_cast<uint16_t>(bitCount));
  put32(b, 38, 7874);
  put32(b, 42, 7874);
  put32(b, 46, 0);  // biClrUsed 0: the full table for the bit count
  // A grey ramp: entry i has blue, green and red all equal to i, so a pixel's index is also its
  // grey level.
  for (size_t i = 0; i < palette / 4; ++i) {
    b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = static_cast<uint8_t>(i);
  }
  for (int y = 0; y < p.height; ++y) {
    size_t dst = off + row * static_cast<size_t>(topDown ? y : p.height - 1 - y);
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* s = &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
      if (bitCount == 24) {
        b[dst + 3 * x] = s[2];
        b[dst + 3 * x + 1] = s[1];
        b[dst + 3 * x + 2] = s[0];
      } else {
        // Only the red channel is stored, so the 8-bit form keeps a picture intact only if it is
        // already grey.
        b[dst + x] = s[0];
      }
    }
  }
  return b;
}

// Expects a DIB without the BMP file header, so byte 0 holds the info header's size. Any depth
// other than 24 is read as one palette index per byte.
Rgb dibPixels(const Bytes& dib) {
  int w = static_cast<int32_t>(get32(dib, 4));
  int h = static_cast<int32_t>(get32(dib, 8));
  int bpp = dib[14] | (dib[15] << 8);
  uint32_t used = get32(dib, 32);
  // A count of 0 means the full table for paletted depths, 256 entries at 8 bits, but no table at
  // all for deeper pixels.
  uint32_t colors = bpp <= 8 ? (used ? used : 1u << bpp) : used;
  size_t row = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
  size_t off = get32(dib, 0) + 4 * colors;
  int height = h < 0 ? -h : h;
  Rgb p{w, height, Bytes(static_cast<size_t>(w) * height * 3)};
  for (int y = 0; y < height; ++y) {
    size_t src = off + row * static_cast<size_t>(h < 0 ? y : height - 1 - y);
    for (int x = 0; x < w; ++x) {
      uint8_t* d = &p.rgb[(static_cast<size_t>(y) * w + x) * 3];
      if (bpp == 24) {
        d[0] = dib[src + 3 * x + 2];
        d[1] = dib[src + 3 * x + 1];
        d[2] = dib[src + 3 * x];
      } else {
        // Palette entries are four bytes in blue, green, red, reserved order and start right after
        // the info header.
        size_t e = get32(dib, 0) + 4 * dib[src + x];
        d[0] = dib[e + 2];
        d[1] = dib[e + 1];
        d[2] = dib[e];
      }
    }
  }
  return p;
}

// ---- App --------------------------------------------------------------------------------------

namespace {
LRESULT CALLBACK appProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
}  // namespace

App::App() {
  // A window class is registered once per process, while tests create many App objects.
  static bool registered = false;
  if (!registered) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = appProc;
    wc.lpszClassName = L"PwTwainTestApp";
    RegisterClassW(&wc);
    registered = true;
  }
  hwnd_ = CreateWindowExW(0, L"PwTwainTestApp", L"twain test", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  lib_ = dlopen(PW_BIN_DIR_PATH "/libTWAINDSM.so", RTLD_NOW | RTLD_LOCAL);
  if (!lib_) ADD_FAILURE() << dlerror();
  // entry_ stays null if the library or the symbol is missing. loaded() tells a test so, and
  // call() must not be used then.
  if (lib_) entry_ = reinterpret_cast<DSMENTRYPROC>(dlsym(lib_, "DSM_Entry"));
  app_.Version.MajorNum = 1;
  app_.Version.Language = TWLG_ENGLISH;
  app_.Version.Country = TWCY_UNITEDKINGDOM;
  std::strcpy(app_.Version.Info, "v1.0");
  app_.ProtocolMajor = 2;
  app_.ProtocolMinor = 3;
  // DF_APP2 declares a TWAIN 2 application, which goes with asking the manager for its memory
  // functions.
  app_.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
  std::strcpy(app_.Manufacturer, "Test Works");
  std::strcpy(app_.ProductFamily, "Tests");
  std::strcpy(app_.ProductName, "twain tests");
}

App::~App() {
  // The library stays loaded: its wait threads are joined by the calls that end them.
  if (hwnd_) DestroyWindow(hwnd_);
}

// Every triplet goes through here with this application's identity. A null dest addresses the
// manager itself, otherwise the given source.
TW_UINT16 App::call(TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
  return entry_(&app_, dest, dg, dat, msg, data);
}

TW_UINT16 App::status(TW_IDENTITY* dest) {
  TW_STATUS st{};
  // 0xFFFF marks a status query that itself failed, so it is not mistaken for a condition code.
  if (call(dest, DG_CONTROL, DAT_STATUS, MSG_GET, &st) != TWRC_SUCCESS) return 0xFFFF;
  return st.ConditionCode;
}

TW_UINT16 App::openDsm() {
  HWND parent = hwnd_;
  return call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent);
}

TW_UINT16 App::closeDsm() {
  HWND parent = hwnd_;
  return call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent);
}

bool App::entryPoints() {
  ep_ = TW_ENTRYPOINT{};
  // The caller states the structure's size before the manager fills it in.
  ep_.Size = sizeof ep_;
  // Call this before the first alloc: a handle must be released by the same allocator that made
  // it, and this flag selects the allocator.
  haveMemory_ = call(nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &ep_) == TWRC_SUCCESS;
  return haveMemory_;
}

TW_HANDLE App::alloc(size_t size) {
  return haveMemory_ ? ep_.DSM_MemAllocate(static_cast<TW_UINT32>(size)) : std::calloc(size, 1);
}
// On the C heap the handle is the pointer itself, so locking just returns it.
void* App::lock(TW_HANDLE h) { return haveMemory_ ? ep_.DSM_MemLock(h) : h; }
void App::unlock(TW_HANDLE h) {
  if (haveMemory_) ep_.DSM_MemUnlock(h);
}
void App::release(TW_HANDLE h) {
  if (haveMemory_)
    ep_.DSM_MemFree(h);
  else
    std::free(h);
}

TW_UINT16 App::openSource(TW_IDENTITY& src, const std::string& productName) {
  src = TW_IDENTITY{};
  // The identity was zeroed above and at most all but the last byte is copied, so the name stays
  // terminated even when it is cut.
  std::strncpy(src.ProductName, productName.c_str(), sizeof(TW_STR32) - 1);
  return call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &src);
}

TW_UINT16 App::setOne(TW_IDENTITY& src, TW_UINT16 cap, TW_UINT16 type, TW_UINT32 item) {
  TW_CAPABILITY c{cap, TWON_ONEVALUE, alloc(sizeof(TW_ONEVALUE))};
  auto* one = static_cast<TW_ONEVALUE*>(lock(c.hContainer));
  one->ItemType = type;
  one->Item = item;
  unlock(c.hContainer);
  // The application owns a container it passes to MSG_SET. Its handle is kept apart so that the
  // right block is released even if the call changes c.
  TW_HANDLE mine = c.hContainer;
  TW_UINT16 rc = call(&src, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c);
  release(mine);
  return rc;
}

TW_UINT16 App::setFix(TW_IDENTITY& src, TW_UINT16 cap, double value) {
  return setOne(src, cap, TWTY_FIX32, twFix32ToItem(twFix32FromDouble(value)));
}

// Copies the answer out and frees it, because the application must release containers that a
// source returns. The caller can then cast the bytes to the structure for conType; they are empty
// on failure or for an unlisted container type.
TW_UINT16 App::query(TW_IDENTITY& src, TW_UINT16 cap, TW_UINT16 msg, TW_UINT16& conType, Bytes& container) {
  TW_CAPABILITY c{cap, TWON_DONTCARE16, nullptr};
  TW_UINT16 rc = call(&src, DG_CONTROL, DAT_CAPABILITY, msg, &c);
  conType = c.ConType;
  container.clear();
  if (rc == TWRC_SUCCESS && c.hContainer) {
    auto* p = static_cast<uint8_t*>(lock(c.hContainer));
    size_t size = 0;
    switch (c.ConType) {
      case TWON_ONEVALUE:
        size = sizeof(TW_ONEVALUE);
        break;
      case TWON_RANGE:
        size = sizeof(TW_RANGE);
        break;
      case TWON_ENUMERATION: {
        auto* e = reinterpret_cast<TW_ENUMERATION*>(p);
        // The list follows the fixed fields directly, so its length is counted from ItemList: two
        // 16-bit items add 4 bytes.
        size = offsetof(TW_ENUMERATION, ItemList) + twItemSize(e->ItemType) * e->NumItems;
        break;
      }
      case TWON_ARRAY: {
        auto* a = reinterpret_cast<TW_ARRAY*>(p);
        size = offsetof(TW_ARRAY, ItemList) + twItemSize(a->ItemType) * a->NumItems;
        break;
      }
    }
    container.assign(p, p + size);
    unlock(c.hContainer);
    release(c.hContainer);
  }
  return rc;
}

TW_UINT16 App::enable(TW_IDENTITY& src) {
  // No user interface and not modal: the source is to scan without showing a dialog.
  TW_USERINTERFACE ui{FALSE, FALSE, hwnd_};
  return call(&src, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
}

TW_UINT16 App::disable(TW_IDENTITY& src) {
  TW_USERINTERFACE ui{FALSE, FALSE, hwnd_};
  return call(&src, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
}

TW_UINT16 App::waitEvent(TW_IDENTITY& src, int ms) {
  constexpr UINT_PTR kTick = 4242;
  // GetMessageW blocks while the queue is empty. The timer wakes it about every 20 ms so that the
  // deadline below is checked even if the source stays silent.
  SetTimer(hwnd_, kTick, 20, nullptr);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  MSG m;
  TW_UINT16 result = MSG_NULL;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    seen.push_back(m);
    TW_EVENT ev{&m, MSG_NULL};
    // Each message is offered to the source first. Only those it does not claim are dispatched to
    // the window.
    TW_UINT16 rc = call(&src, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &ev);
    if (rc == TWRC_DSEVENT && ev.TWMessage != MSG_NULL) {
      result = ev.TWMessage;
      break;
    }
    if (rc == TWRC_NOTDSEVENT) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    if (std::chrono::steady_clock::now() > until) break;
  }
  KillTimer(hwnd_, kTick);
  return result;
}

// Ends the current page; count is what remains, and 0 means the batch is over. pending() reads the
// count without ending anything.
TW_UINT16 App::endXfer(TW_IDENTITY& src, TW_UINT16& count) {
  TW_PENDINGXFERS p{};
  TW_UINT16 rc = call(&src, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p);
  count = p.Count;
  return rc;
}

TW_UINT16 App::pending(TW_IDENTITY& src, TW_UINT16& count) {
  TW_PENDINGXFERS p{};
  TW_UINT16 rc = call(&src, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &p);
  count = p.Count;
  return rc;
}

TW_UINT16 App::memoryPage(TW_IDENTITY& src, uint32_t strip, Bytes& out, std::vector<TW_UINT16>* rcs,
                          TW_IMAGEMEMXFER* last) {
  out.clear();
  TW_HANDLE buf = alloc(strip);
  TW_UINT16 rc;
  for (;;) {
    // Built anew for each strip, since the call writes its results into the same structure that
    // carries the request.
    TW_IMAGEMEMXFER x{};
    x.Memory.Flags = TWMF_APPOWNS | (haveMemory_ ? TWMF_HANDLE : TWMF_POINTER);
    x.Memory.Length = strip;
    x.Memory.TheMem = buf;
    rc = call(&src, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
    if (rcs) rcs->push_back(rc);
    // The strip that returns TWRC_XFERDONE also carries data, so it is appended before the loop
    // ends. A 100000-byte page in full strips of 65536 gives SUCCESS with 65536 bytes, then
    // XFERDONE with 34464.
    if (rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) {
      if (x.BytesWritten > strip) {
        ADD_FAILURE() << "strip larger than the buffer";
        break;
      }
      auto* p = static_cast<uint8_t*>(lock(buf));
      out.insert(out.end(), p, p + x.BytesWritten);
      unlock(buf);
      // A copy of the structure whose TheMem names the buffer released below, so only its numbers
      // are of use to the caller.
      if (last) *last = x;
    }
    if (rc != TWRC_SUCCESS) break;
  }
  release(buf);
  return rc;
}

TW_UINT16 App::nativePage(TW_IDENTITY& src, Bytes& dib) {
  TW_HANDLE h = nullptr;
  TW_UINT16 rc = call(&src, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h);
  dib.clear();
  // The source hands over the handle only with TWRC_XFERDONE, and the application must release it.
  // With any other code dib stays empty.
  if (rc == TWRC_XFERDONE && h) {
    auto* p = static_cast<uint8_t*>(lock(h));
    // The DIB's length from its own header: info header, colour table, rows.
    int32_t w, hgt;
    uint16_t bpp;
    uint32_t hs, used;
    std::memcpy(&hs, p, 4);
    std::memcpy(&w, p + 4, 4);
    std::memcpy(&hgt, p + 8, 4);
    std::memcpy(&bpp, p + 14, 2);
    std::memcpy(&used, p + 32, 4);
    size_t colors = bpp <= 8 ? (used ? used : 1u << bpp) : used;
    size_t row = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
    // At 629 by 787 pixels and 24 bits a row is 1888 bytes, so the length is 40 + 1888 * 787 =
    // 1485896. A negative height only marks row order.
    size_t len = hs + 4 * colors + row * static_cast<size_t>(hgt < 0 ? -hgt : hgt);
    dib.assign(p, p + len);
    unlock(h);
    release(h);
  }
  return rc;
}

}  // namespace twtest
