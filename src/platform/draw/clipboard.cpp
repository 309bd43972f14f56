// Clipboard images through the application's clipboard.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/draw/internal.h"

namespace qv {

// Passes pictures between Bitmap and the Qt clipboard; each call needs EnsureGuiApp to succeed
// first, because the clipboard belongs to the GUI application object, and answers an error, null
// or false when that or the clipboard is missing.
Status SetClipboardImage(const Bitmap& bitmap) {
  if (!bitmap.IsValid()) return InvalidParameter;
  if (!EnsureGuiApp()) return GenericError;
  QClipboard* cb = QGuiApplication::clipboard();
  if (!cb) return GenericError;
  cb->setImage(bitmap.impl()->img.convertToFormat(QImage::Format_ARGB32));
  return Ok;
}

Bitmap* GetClipboardImage() {
  if (!EnsureGuiApp()) return nullptr;
  QClipboard* cb = QGuiApplication::clipboard();
  if (!cb) return nullptr;
  QImage img = cb->image();
  if (img.isNull()) return nullptr;
  return BitmapFromQImage(img, img.hasAlphaChannel() ? PixelFormat32bppARGB : PixelFormat32bppRGB);
}

bool ClipboardHasImage() {
  if (!EnsureGuiApp()) return false;
  QClipboard* cb = QGuiApplication::clipboard();
  const QMimeData* md = cb ? cb->mimeData() : nullptr;
  // The null test covers both a missing clipboard and one that offers no data.
  return md && md->hasImage();
}

}  // namespace qv
