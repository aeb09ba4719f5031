// The application side of the manager tests: a hidden window with its GetMessage loop, the
// manager loaded with dlopen, and small helpers for triplets, capabilities and transfers.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "twain.h"
#include "windows.h"

namespace twtest {

using Bytes = std::vector<uint8_t>;

// A fresh folder under the temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const Bytes& bytes);
Bytes readFile(const std::string& path);
void writeJson(const std::string& path, const nlohmann::json& j);
std::vector<nlohmann::json> readLog(const std::string& path);

struct Rgb {
  int width = 0, height = 0;
  Bytes rgb;  // top-down R, G, B
};
Rgb noisePicture(int width, int height, unsigned seed);
Rgb smoothPicture(int width, int height);
Bytes encodeJpeg(const Rgb& picture, int quality);
Rgb decodeJpeg(const Bytes& jpeg);
// A BMP file: 24-bit (bottom-up or top-down) or 8-bit grey with a full palette and biClrUsed 0.
Bytes makeBmp(const Rgb& picture, int bitCount, bool topDown);
// Pixels of a DIB (24-bit or 8-bit paletted) as top-down RGB.
Rgb dibPixels(const Bytes& dib);

class App {
 public:
  App();
  ~App();
  bool loaded() const { return entry_ != nullptr; }
  HWND window() const { return hwnd_; }
  TW_IDENTITY& identity() { return app_; }

  TW_UINT16 call(TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data);
  // The condition code of the last call to the manager (dest null) or to a source.
  TW_UINT16 status(TW_IDENTITY* dest = nullptr);

  TW_UINT16 openDsm();
  TW_UINT16 closeDsm();
  // Asks for the memory functions; false when the manager has none.
  bool entryPoints();
  const TW_ENTRYPOINT& memory() const { return ep_; }
  TW_HANDLE alloc(size_t size);
  void* lock(TW_HANDLE h);
  void unlock(TW_HANDLE h);
  void release(TW_HANDLE h);

  // Opens a source by product name (empty: the default).
  TW_UINT16 openSource(TW_IDENTITY& src, const std::string& productName = {});
  TW_UINT16 setOne(TW_IDENTITY& src, TW_UINT16 cap, TW_UINT16 type, TW_UINT32 item);
  TW_UINT16 setFix(TW_IDENTITY& src, TW_UINT16 cap, double value);
  // MSG_GET (or another query) answer: container type and the locked container bytes.
  TW_UINT16 query(TW_IDENTITY& src, TW_UINT16 cap, TW_UINT16 msg, TW_UINT16& conType, Bytes& container);
  TW_UINT16 enable(TW_IDENTITY& src);
  TW_UINT16 disable(TW_IDENTITY& src);
  // Runs the message loop until the source's event arrives or ms pass (MSG_NULL then).
  // Every message GetMessage returned is kept in seen.
  TW_UINT16 waitEvent(TW_IDENTITY& src, int ms = 10000);
  std::vector<MSG> seen;

  TW_UINT16 endXfer(TW_IDENTITY& src, TW_UINT16& count);
  TW_UINT16 pending(TW_IDENTITY& src, TW_UINT16& count);
  // One memory transfer of a page in strips of the given size; rcs gets every return code.
  TW_UINT16 memoryPage(TW_IDENTITY& src, uint32_t strip, Bytes& out, std::vector<TW_UINT16>* rcs = nullptr,
                       TW_IMAGEMEMXFER* last = nullptr);
  TW_UINT16 nativePage(TW_IDENTITY& src, Bytes& dib);

 private:
  HWND hwnd_ = nullptr;
  void* lib_ = nullptr;
  DSMENTRYPROC entry_ = nullptr;
  TW_IDENTITY app_{};
  TW_ENTRYPOINT ep_{};
  bool haveMemory_ = false;
};

}  // namespace twtest
