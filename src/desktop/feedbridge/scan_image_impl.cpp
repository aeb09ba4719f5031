/*
 * Runs the scanner driver as a child process and turns the pages it announces into half-size JPEG
 * files in the save folder. StartScan passes the driver this object's window handle; the driver
 * answers with its own, which NextScan and ExitScan then address. Each page message leads from the
 * shared memory through a temporary file to saveHalfSize, and a saved page is signalled as
 * scanProgress(0, 0). The end of a run is scanProgress(0, 1), and reportPending_ keeps it from
 * being signalled twice. TmpPath and SavePath must have come through setConfig before a page
 * arrives.
 */
#include "scan_image_impl.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTransform>
#include <QVariantMap>
#include <QtDebug>

#include "filemap.h"
#include "handles.h"
#include "protocol.h"

namespace {

// Reads little-endian byte by byte, so p needs no alignment: 28 00 00 00 (hex) gives 40.
uint32_t u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putU32(QByteArray& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xff));
}

// A short write counts as failure. The error is asked for after close(), because closing flushes
// what is still buffered and that can fail too.
bool writeFile(const QString& path, const char* data, qint64 size) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  bool ok = f.write(data, size) == size;
  f.close();
  return ok && f.error() == QFileDevice::NoError;
}

// The picture as its bytes say, whatever the file name's suffix.
QImage loadByContent(const QString& path) {
  QImageReader reader(path);
  reader.setDecideFormatFromContent(true);
  return reader.read();
}

// Owns an opened mapping and its whole view for one message.
struct MappedPages {
  HANDLE mapping = nullptr;
  void* view = nullptr;
  size_t size = 0;
  // Every early return in onDriverMessage releases through here; the view goes before the mapping
  // it belongs to.
  ~MappedPages() {
    if (view != nullptr) UnmapViewOfFile(view);
    if (mapping != nullptr) CloseHandle(mapping);
  }
};

}  // namespace

ScanImageImpl::ScanImageImpl(QObject* parent) : ScanImage(parent), process_(this) {
  // The MSG record lives only while the signal is delivered, so the connection has to be direct.
  connect(&window_, &MessageIPC::sendNotifyMessage, this, &ScanImageImpl::onDriverMessage, Qt::DirectConnection);
  // driver's own lines go to standard error; nothing is kept unread in a pipe.
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.setStandardOutputFile(QProcess::nullDevice());
  // A process that fails to start emits no finished(), so that case is caught here; other errors
  // are left to finished().
  connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) driverGone();
  });
  connect(&process_, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
          [this](int, QProcess::ExitStatus) { driverGone(); });
}

ScanImageImpl::~ScanImageImpl() {
  // Cut off first, so the kill below cannot emit scanProgress from an object being destroyed.
  process_.disconnect(this);
  reportPending_ = false;
  SendMessageW(driverWindow_, pw::WM_STOP_ACQUIRE, 0, 0);
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(10000);
  }
}

void ScanImageImpl::setConfig(QJSValue value) {
  config_ = value;
  QVariantMap map = value.toVariant().toMap();
  // A key missing from the new config leaves the earlier folder in force.
  if (map.contains(QStringLiteral("TmpPath"))) tmpPath_ = map.value(QStringLiteral("TmpPath")).toString();
  if (map.contains(QStringLiteral("SavePath"))) {
    savePath_ = map.value(QStringLiteral("SavePath")).toString();
    if (!savePath_.isEmpty() && !QDir(savePath_).exists() && !QDir().mkpath(savePath_))
      qWarning().noquote() << "Feedbridge: cannot create the save folder" << savePath_;
  }
  emit configChanged(value);
}

// The path argument is ignored: pages go to SavePath. True does not mean that the driver runs; a
// failed start shows up later as scanProgress(0, 1).
bool ScanImageImpl::StartScan(QString) {
  // A driver of an earlier start ends here, by our hand: that start is not reported again.
  reportPending_ = false;
  process_.close();

  // A driver that another host started would hold the scanner.
  HWND other = FindWindowA(pw::kDriverWindowClass, nullptr);
  if (other != nullptr) PostMessageW(other, pw::WM_STOP_ACQUIRE, 0, 0);

  HWND self = window_.handle();
  QString hex = QString::fromStdString(pw::formatHwndHex(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(self))));
  // Set before start(), so a failure signalled from within that call is reported as well.
  reportPending_ = true;
  process_.start(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(pw::kDriverProgram),
                 QStringList{QLatin1String(pw::kDriverStartArg), hex}, QIODevice::ReadWrite);
  return true;
}

bool ScanImageImpl::NextScan() {
  SendMessageW(driverWindow_, pw::WM_NEXT_ACQUIRE, 0, 0);
  return true;
}

bool ScanImageImpl::ExitScan() {
  SendMessageW(driverWindow_, pw::WM_STOP_ACQUIRE, 0, 0);
  return true;
}

// Every start ends in a signal: a driver that could not start, or ended without its report.
void ScanImageImpl::driverGone() {
  if (!reportPending_) return;
  reportPending_ = false;
  emit scanProgress(0, 1);
}

void ScanImageImpl::onDriverMessage(void* message) {
  const MSG* msg = static_cast<const MSG*>(message);
  if (msg->message == pw::WM_DRIVER_HWND) {
    driverWindow_ = reinterpret_cast<HWND>(msg->wParam);
    return;
  }
  if (msg->message != pw::WM_TRANSFERRED_DATA) return;
  // A non-zero wParam ends the run. Clearing the flag first keeps the driver's later exit from
  // signalling a second end.
  if (msg->wParam != 0) {
    reportPending_ = false;
    emit scanProgress(0, 1);
    return;
  }
  if (static_cast<intptr_t>(msg->lParam) == pw::kJpegLParamOffset) {
    // A JPEG stream of no bytes: a page driver could not hand over. Nothing to save.
    qWarning() << "Feedbridge: the scanner could not deliver a page; it is not saved";
    return;
  }
  MappedPages pages;
  pages.mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, pw::kSharedMemoryName);
  if (pages.mapping == nullptr) {
    qWarning() << "Feedbridge: a page was announced but the shared memory does not exist";
    return;
  }
  pages.view = MapViewOfFile(pages.mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (pages.view == nullptr) {
    qWarning() << "Feedbridge: the shared memory cannot be mapped";
    return;
  }
  // The message does not give the size of the mapping, so the size of the mapped region becomes
  // the limit for all reads of the page.
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(pages.view, &info, sizeof info) == 0) return;
  pages.size = info.RegionSize;
  // The page is copied out before driver's SendMessage returns; the view goes with `pages`.
  handlePage(static_cast<const uint8_t*>(pages.view), pages.size, static_cast<intptr_t>(msg->lParam));
}

bool ScanImageImpl::handlePage(const uint8_t* view, size_t mapSize, intptr_t lParam) {
  if (tmpPath_.isEmpty() || savePath_.isEmpty()) {
    qWarning() << "Feedbridge: a page arrived without TmpPath or SavePath; it is not saved";
    return false;
  }
  // lParam carries both kind and length: below the offset it is a DIB, whose size comes from its
  // header; from the offset up it is a JPEG of lParam minus offset bytes, so offset + 5000 means
  // 5000 bytes.
  if (lParam < pw::kJpegLParamOffset) return saveDibPage(view, mapSize);

  size_t bytes = static_cast<size_t>(lParam - pw::kJpegLParamOffset);
  if (bytes > mapSize) {
    qWarning() << "Feedbridge: a JPEG page claims" << bytes << "bytes, the shared memory holds" << mapSize;
    return false;
  }
  QString tmp = tmpPath_ + QStringLiteral("/scanimg.jpg");
  if (!writeFile(tmp, reinterpret_cast<const char*>(view), static_cast<qint64>(bytes))) {
    qWarning().noquote() << "Feedbridge: cannot write" << tmp;
    return false;
  }
  if (!saveHalfSize(tmp)) return false;
  emit scanProgress(0, 0);
  return true;
}

bool ScanImageImpl::saveDibPage(const uint8_t* view, size_t mapSize) {
  if (savePath_.isEmpty()) return false;
  // The size is checked against the mapping before any header field below is read.
  std::optional<size_t> packed = pw::packedDibSize(view, mapSize);
  if (!packed || *packed > mapSize) {
    qWarning() << "Feedbridge: a DIB page with an unusable header or beyond the shared memory is ignored";
    return false;
  }
  const uint32_t headerSize = u32(view);
  const uint32_t bpp = uint32_t(view[14]) | uint32_t(view[15]) << 8;
  const uint32_t compression = u32(view + 16);
  const uint32_t coloursUsed = u32(view + 32);
  // The colour table the header declares (biClrUsed, or the full table of a paletted bit count),
  // so 4-bit pages and short tables find their pixels.
  uint32_t entries = coloursUsed != 0 ? coloursUsed : (bpp <= 8 ? 1u << bpp : 0u);
  // With compression 3 (bit fields) a 40-byte header is followed by three 4-byte colour masks;
  // longer headers hold the masks themselves.
  uint32_t masks = compression == 3 && headerSize == 40 ? 12 : 0;
  // Counted from the start of the file, with its 14-byte header. An 8-bit page with coloursUsed 0
  // has 256 entries: 14 + 40 + 0 + 1024 = 1078; a 24-bit page without a table gives 54.
  uint32_t pixelOffset = 14 + headerSize + masks + 4 * entries;

  QByteArray file;
  file.reserve(static_cast<int>(14 + *packed));
  file.append("BM", 2);
  putU32(file, static_cast<uint32_t>(14 + *packed));
  putU32(file, 0);  // two reserved 16-bit words
  putU32(file, pixelOffset);
  file.append(reinterpret_cast<const char*>(view), static_cast<int>(*packed));

  QString tmp = tmpPath_ + QStringLiteral("/scanimg.bmp");
  if (!writeFile(tmp, file.constData(), file.size())) {
    qWarning().noquote() << "Feedbridge: cannot write" << tmp;
    return false;
  }
  if (!saveHalfSize(tmp)) return false;
  emit scanProgress(0, 0);
  return true;
}

bool ScanImageImpl::saveHalfSize(const QString& loadedFrom) {
  QImage page = loadByContent(loadedFrom);
  if (page.isNull()) {
    qWarning().noquote() << "Feedbridge: the page in" << loadedFrom << "does not load";
    return false;
  }
  // The counter moves on only after a successful save, so a failed page leaves no gap and the next
  // one takes its number. StartScan does not reset it.
  QString target = savePath_ + QStringLiteral("/%1.jpeg").arg(pagesSaved_ + 1);
  QImage half = page.transformed(QTransform::fromScale(0.5, 0.5), Qt::FastTransformation);
  // With no format given, Qt takes it from the .jpeg suffix; -1 means default quality.
  if (!half.save(target, nullptr, -1)) {
    qWarning().noquote() << "Feedbridge: cannot save" << target;
    return false;
  }
  ++pagesSaved_;
  return true;
}
