/*
 * Brings pictures in from files, other components and saved schematics, holds them singly or in
 * arrays, and writes them out. CInstBitmapFile stands apart: its picture lives in a CBitmapStore
 * that counts its holders, so what it takes must be released to that store. The others own their
 * images, and the pointers they lend end when the image is replaced. A trigger pulls path, index
 * or bitmap, replaces what is held, then sends the outputs. The hold component and the arrays save
 * pictures as records through WriteImageRecord, which ReadImageRecord must match byte for byte.
 */
#include "components/gui/bitmaps.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "core/bitmapstore.h"
#include "core/bitmapvalue.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "platform/textfile.h"
#include "platform/archive.h"
#include "platform/draw/draw.h"

QV_REGISTER_COMPONENT(CInstBitmapFile, 105);
QV_REGISTER_COMPONENT(CInstBitmapLoad, 276);
QV_REGISTER_COMPONENT(CInstBitmapSH, 281);
QV_REGISTER_COMPONENT(CInstBitmapArray, 269);
QV_REGISTER_COMPONENT(CInstBitmapArray2, 280);
QV_REGISTER_COMPONENT(CInstBitmapGetAt, 270);
QV_REGISTER_COMPONENT(CInstBitmapSave, 274);

namespace {

void Push(CInst* c, int out) {
  if (CInstOutput* o = c->Output(out)) o->Send(c->NewChangeId());
}

// A missing input gives an empty text, which FileExists turns down and NormaliseEncoder takes as
// "png".
std::string PullString(CInst* c, int in) {
  return c->Input(in) ? c->Input(in)->GetString(c->NewChangeId()) : std::string();
}

// The error_code form makes an unreachable path answer false instead of throwing. Folders are
// turned down too.
bool FileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// The image of a file as a bitmap, through the named encoder's bytes (the file is closed
// once read); null when the file cannot be decoded.
std::unique_ptr<qv::Bitmap> LoadThrough(const std::string& path, const std::string& mime,
                                        std::vector<unsigned char>& bytes) {
  std::unique_ptr<qv::Bitmap> file(qv::Bitmap::FromFile(path));
  // A file that cannot be read or decoded said why already.
  if (!file || file->GetLastStatus() != qv::Ok || file->GetWidth() == 0) return nullptr;
  // Used once the file itself has decoded, so it covers failures of the second encoding and
  // decoding. It returns null so that the caller can report and leave in one statement.
  auto short_of_memory = [&path] {
    std::fprintf(stderr, "Cannot open \"%s\": there is not enough memory for the picture\n", path.c_str());
    return nullptr;
  };
  std::vector<unsigned char> encoded;
  if (file->SaveToBytes(mime, &encoded) != qv::Ok || encoded.empty()) return short_of_memory();
  file.reset();  // the file's picture goes before the encoded one is decoded
  // The caller's buffer is replaced only at this point; a file that failed earlier leaves its
  // previous bytes in place. Decoding then reads from that buffer, since encoded has been emptied
  // by the move.
  bytes = std::move(encoded);
  std::unique_ptr<qv::Bitmap> b = DecodeImage(bytes.data(), bytes.size());
  if (!b) return short_of_memory();
  return b;
}

}  // namespace

// The match is exact, so "jpg" and "JPEG" both give "png". Without allowNone, "none" does as well.
std::string NormaliseEncoder(const std::string& text, bool allowNone) {
  if (allowNone && text == "none") return "none";
  for (const char* e : {"bmp", "jpeg", "gif", "tiff", "png"})
    if (text == e) return e;
  return "png";
}

std::string SchematicFilePath(const std::string& path) { return qv::TextFileNativePath(path); }

std::unique_ptr<qv::Bitmap> CopyArgb(const qv::Bitmap* image) {
  if (!image || image->GetWidth() == 0 || image->GetHeight() == 0) return nullptr;
  std::unique_ptr<qv::Bitmap> copy(
      image->Clone(qv::Rect(0, 0, int(image->GetWidth()), int(image->GetHeight())), qv::PixelFormat32bppARGB));
  return copy;
}

std::vector<unsigned char> EncodeImage(const qv::Bitmap* image, const std::string& encoder) {
  std::vector<unsigned char> out;
  // The encoder must be a bare name such as "png", since the prefix is added here. A failed save
  // may leave bytes behind, so they are cleared and an empty result means failure.
  if (!image || image->SaveToBytes("image/" + encoder, &out) != qv::Ok) out.clear();
  return out;
}

std::unique_ptr<qv::Bitmap> DecodeImage(const unsigned char* data, size_t size) {
  if (!data || size == 0) return nullptr;
  std::unique_ptr<qv::Bitmap> b(qv::Bitmap::FromMemory(data, size));
  if (!b || b->GetLastStatus() != qv::Ok || b->GetWidth() == 0 || b->GetHeight() == 0) return nullptr;
  return b;
}

std::unique_ptr<qv::Bitmap> ReadImageRecord(qv::CArchive& ar) {
  int32_t len = 0;
  ar >> len;
  // Checked before the buffer is allocated, so a damaged length cannot ask for more memory than
  // the archive has bytes.
  if (len < 0 || uint64_t(len) > ar.Remaining())
    throw qv::CArchiveException(qv::CArchiveException::endOfFile, "bitmap record: bad length");
  if (len == 0) return nullptr;
  std::vector<unsigned char> data(static_cast<size_t>(len));
  // All the bytes are consumed even if they do not decode, so the archive stands at the next
  // record and only this picture is lost.
  ar.Read(data.data(), data.size());
  return DecodeImage(data.data(), data.size());
}

namespace {
// Layout: one byte 0 for no picture, or 1 followed by a 32-bit length and the bytes. A picture
// encoded to 300 bytes takes 305. Callers of ReadImageRecord read the first byte themselves.
void WriteImageRecord(qv::CArchive& ar, const qv::Bitmap* image, const std::string& encoder) {
  std::vector<unsigned char> bytes;
  if (image && encoder != "none") bytes = EncodeImage(image, encoder);
  // No image, the encoder "none" and a failed encoding all end up as the single 0, which loads as
  // an empty picture.
  if (bytes.empty()) {
    ar << uint8_t(0);
    return;
  }
  ar << uint8_t(1) << int32_t(bytes.size());
  ar.Write(bytes.data(), bytes.size());
}
}  // namespace

// ------------------------------------------------------------------------------------------
// Bitmap (file)

CInstBitmapFile::CInstBitmapFile(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y) : CInst(s, p, sym, x, y) {
  AddToModuleList();
}

// Both the bitmap in use and one parked by Stop must be given up, or the store would keep an entry
// nobody will ask for.
CInstBitmapFile::~CInstBitmapFile() {
  ReleaseBitmap();
  if (m_parked) Store().Unpark(m_parked);
  RemoveFromModuleList();
}

// The engine's own store, or the process-wide one without an engine. A bitmap must go back to the
// store it came from, so the answer must not change while one is held or parked.
CBitmapStore& CInstBitmapFile::Store() {
  CSynth* s = GetSynth();
  return s ? s->m_bitmapStore : CBitmapStore::ProcessStore();
}

// Can be called with nothing held. Clearing the pointer prevents a second release of the same
// hold.
void CInstBitmapFile::ReleaseBitmap() {
  if (m_bitmap) Store().Release(m_bitmap, true);
  m_bitmap = nullptr;
}

qv::Bitmap* CInstBitmapFile::R2L_GetBitmap(int, int) { return m_bitmap ? m_bitmap->GetImage() : nullptr; }

int32_t CInstBitmapFile::R2L_GetInt(int, int out) {
  if (!m_bitmap) return 0;
  return out == 1 ? m_bitmap->m_width : out == 2 ? m_bitmap->m_height : 0;
}

void CInstBitmapFile::L2R_TriggerId(int, int in) {
  if (in != 1) return;
  const std::string path = SchematicFilePath(PullString(this, 0));
  // The old bitmap goes even if the new path leads nowhere; in that case nothing is sent and the
  // getters answer null or 0.
  ReleaseBitmap();
  m_bitmap = FileExists(path) ? Store().AddFromFile(path) : nullptr;
  if (!m_bitmap) return;
  Push(this, 0);
  Push(this, 1);
  Push(this, 2);
}

void CInstBitmapFile::SaveProperties(qv::CArchive& ar) {
  CSynth* s = GetSynth();
  const bool byRef = s ? s->m_useBitmapStore != 0 : true;
  // This byte tells LoadProperties which layout follows: an index into the store, or the picture
  // itself.
  ar << uint8_t(byRef ? 1 : 0);
  if (byRef) {
    // Only the position is written, -1 for none, so loading depends on the store having the same
    // order.
    ar << int32_t(m_bitmap ? Store().IndexOf(m_bitmap) : -1);
    return;
  }
  // A length of 0 stands for no bitmap, and LoadProperties stops there.
  std::vector<uint8_t> png = m_bitmap ? m_bitmap->EncodePng() : std::vector<uint8_t>();
  ar << int32_t(png.size());
  if (!png.empty()) ar.Write(png.data(), png.size());
}

void CInstBitmapFile::LoadProperties(qv::CArchive& ar, int v) {
  ReleaseBitmap();
  uint8_t byRef = 0;
  // Files before version 79 have no such byte and start with the length, so byRef must stay 0 for
  // them.
  if (v >= 79) ar >> byRef;
  if (byRef) {
    int32_t index = -1;
    ar >> index;
    // The entry from GetAt counts as held in the same way as one from Add, since ReleaseBitmap
    // later releases either.
    if (index >= 0) m_bitmap = Store().GetAt(index);
    return;
  }
  int32_t len = 0;
  ar >> len;
  if (len < 0 || uint64_t(len) > ar.Remaining())
    throw qv::CArchiveException(qv::CArchiveException::endOfFile, "Bitmap: bad image length");
  if (len == 0) return;
  std::vector<uint8_t> data(static_cast<size_t>(len));
  ar.Read(data.data(), data.size());
  std::unique_ptr<CZTBitmap> b = CZTBitmap::FromEncoded(data.data(), data.size());
  // The store takes over ownership through release(). Bytes that did not decode leave the
  // component empty without failing the load.
  if (b && b->HasImage()) m_bitmap = Store().Add(b.release());
}

// Taken out of the schematic by an edit, the component releases its bitmap and parks it in
// the store, which keeps it (at count 0 when nobody else holds it): put back, the component
// takes the same picture, wherever others' removals have moved it in the list.
void CInstBitmapFile::Stop() {
  // A second call does nothing, as m_bitmap is already null, so Detach and a separate Stop can
  // follow each other.
  if (GetSynth() && m_bitmap) {
    Store().Release(m_bitmap, false);
    Store().Park(m_bitmap);
    m_parked = m_bitmap;
    m_bitmap = nullptr;
  }
}

void CInstBitmapFile::Start() {
  if (GetSynth() && m_parked) {
    CBitmapStore& store = Store();
    const int at = store.IndexOf(m_parked);
    // A new hold is taken before the parking ends, so the bitmap is never without both. If the
    // store no longer lists it, the component comes back empty.
    if (at >= 0) m_bitmap = store.GetAt(at);
    store.Unpark(m_parked);
    m_parked = nullptr;
  }
}

// Stop works only while GetSynth still returns the engine, so that must hold after the base class
// has detached.
void CInstBitmapFile::Detach() {
  CInst::Detach();
  Stop();
}

void CInstBitmapFile::Reattach() {
  CInst::Reattach();
  Start();
}

// ------------------------------------------------------------------------------------------
// Bitmap Load, Sample & Hold

void CInstBitmapLoad::L2R_TriggerId(int, int in) {
  // Input 2 drops the picture without sending anything; followers find out when they next read.
  if (in == 2) {
    m_image.reset();
    return;
  }
  if (in != 1) return;
  const std::string path = SchematicFilePath(PullString(this, 0));
  if (FileExists(path)) {
    // Frees the old picture before the new one is decoded, so both are not in memory at once. A
    // file that cannot be decoded therefore leaves null, while a missing file keeps the old
    // picture.
    m_image.reset();
    m_image = LoadThrough(path, "image/bmp", m_bmpBytes);
  }
  Push(this, 0);
  Push(this, 1);
}

void CInstBitmapSH::L2R_TriggerId(int, int in) {
  if (in != 1) return;
  qv::Bitmap* src = Input(0) ? Input(0)->GetBitmap2(NewChangeId()) : nullptr;
  // A copy of its own, so later changes to the source do not reach it. A trigger without a source
  // empties the hold.
  m_image = CopyArgb(src);
  Push(this, 0);
  Push(this, 1);
}

void CInstBitmapSH::SaveProperties(qv::CArchive& ar) {
  // Input 2 names the encoder. With "none" the picture is left out of the file and the component
  // loads empty.
  WriteImageRecord(ar, m_image.get(), NormaliseEncoder(PullString(this, 2), true));
}

void CInstBitmapSH::LoadProperties(qv::CArchive& ar, int) {
  uint8_t stored = 0;
  ar >> stored;
  m_image.reset();
  if (stored) m_image = ReadImageRecord(ar);
}

// ------------------------------------------------------------------------------------------
// Arrays

void CInstBitmapArrayBase::Clear() {
  // The array holds plain pointers, so each must be deleted before the list is emptied; empty
  // entries are null, which delete accepts.
  for (CZTBitmap* b : m_images) delete b;
  m_images.clear();
}

// Index 5 in an array of 2 grows it to 6, with entries 2 to 4 empty. A null image empties the
// entry and still returns true.
bool CInstBitmapArrayBase::SetAt(int index, std::unique_ptr<qv::Bitmap> image) {
  if (index < 0 || index >= kMaxBitmapArray) return false;
  if (index >= int(m_images.size())) m_images.resize(size_t(index) + 1, nullptr);
  // Pointers lent out for this entry end here.
  delete m_images[index];
  m_images[index] = image ? new CZTBitmap(std::move(image)) : nullptr;
  return true;
}

void CInstBitmapArrayBase::SaveProperties(qv::CArchive& ar) {
  // One encoder, named by input 3, serves the whole array. With "none" the number of entries
  // survives but their pictures do not.
  const std::string enc = NormaliseEncoder(PullString(this, 3), true);
  ar << int32_t(m_images.size());
  for (CZTBitmap* b : m_images) WriteImageRecord(ar, b ? b->GetImage() : nullptr, enc);
}

void CInstBitmapArrayBase::LoadProperties(qv::CArchive& ar, int) {
  // Loading replaces the contents. If a later record throws, the entries read so far stay and
  // remain owned by the array.
  Clear();
  int32_t count = 0;
  ar >> count;
  // Every entry holds at least its stored byte.
  if (count < 0 || uint64_t(count) > ar.Remaining() || count > kMaxBitmapArray)
    throw qv::CArchiveException(qv::CArchiveException::badSchema, "bitmap array: bad count");
  for (int32_t i = 0; i < count; ++i) {
    uint8_t stored = 0;
    ar >> stored;
    std::unique_ptr<qv::Bitmap> image;
    if (stored) image = ReadImageRecord(ar);
    // An entry stored empty comes back empty in its place, so indices survive a reload.
    m_images.push_back(image ? new CZTBitmap(std::move(image)) : nullptr);
  }
}

void CInstBitmapArray::L2R_TriggerId(int, int in) {
  if (in == 4) {
    Clear();
    return;
  }
  if (in != 2) return;
  const std::string path = SchematicFilePath(PullString(this, 0));
  const int index = Input(1) ? Input(1)->GetInt(NewChangeId()) : 0;
  // The index is tested before loading, so a file is not decoded for an entry SetAt would refuse.
  // A file that fails to decode empties the entry.
  if (FileExists(path) && index >= 0 && index < kMaxBitmapArray) {
    std::unique_ptr<qv::Bitmap> image = LoadThrough(path, "image/png", m_pngBytes);
    SetAt(index, std::move(image));
  }
  Push(this, 0);
  Push(this, 1);
}

void CInstBitmapArray2::L2R_TriggerId(int, int in) {
  if (in == 4) {
    Clear();
    return;
  }
  if (in != 2) return;
  const int index = Input(1) ? Input(1)->GetInt(NewChangeId()) : 0;
  qv::Bitmap* src = Input(0) ? Input(0)->GetBitmap2(NewChangeId()) : nullptr;
  // The array keeps its own ARGB copy. With no bitmap at input 0, this empties the entry.
  SetAt(index, CopyArgb(src));
  Push(this, 0);
  Push(this, 1);
}

// ------------------------------------------------------------------------------------------
// Get At, Save

CInstBitmapGetAt::CInstBitmapGetAt(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y) : CInst(s, p, sym, x, y) {
  AddToSynthList();
}

// Returns false for a missing array, a bad index or an empty entry, and then the earlier image
// stays.
bool CInstBitmapGetAt::Extract(int changeId) {
  CBitmapArray* a = Input(0) ? Input(0)->GetBitmapArray(changeId) : nullptr;
  const int index = Input(1) ? Input(1)->GetInt(changeId) : 0;
  if (!a || index < 0 || index >= int(a->size()) || !(*a)[index] || !(*a)[index]->GetImage()) return false;
  qv::Bitmap* img = (*a)[index]->GetImage();
  // Cloned because the array may delete the entry at any later trigger. The pixel format is kept,
  // unlike in CopyArgb.
  m_image.reset(img->Clone(qv::Rect(0, 0, int(img->GetWidth()), int(img->GetHeight())), img->GetPixelFormat()));
  return true;
}

void CInstBitmapGetAt::L2R_TriggerId(int changeId, int in) {
  // A failed extraction sends nothing, so followers keep what they had.
  if (in != 2 || !Extract(changeId)) return;
  int id = changeId;
  RenewChangeId(id);
  if (CInstOutput* o = Output(0)) o->Send(id);
  if (CInstOutput* o = Output(1)) o->Send(id);
}

// Extracts once at start, so an array loaded with the schematic gives its picture without a
// trigger.
void CInstBitmapGetAt::Init() {
  if (!Extract(NewChangeId())) return;
  Push(this, 0);
  Push(this, 1);
}

// Measures the extracted copy, so width and height match the bitmap output even after the array
// has changed.
int32_t CInstBitmapGetAt::R2L_GetInt(int, int out) {
  if (!m_image) return 0;
  return out == 1 ? int32_t(m_image->GetWidth()) : out == 2 ? int32_t(m_image->GetHeight()) : 0;
}

void CInstBitmapSave::L2R_TriggerId(int, int in) {
  if (in != 2) return;
  qv::Bitmap* img = Input(0) ? Input(0)->GetBitmap2(NewChangeId()) : nullptr;
  if (!img) return;
  const std::string path = SchematicFilePath(PullString(this, 1));
  const std::string enc = NormaliseEncoder(PullString(this, 3), false);
  qv::CLSID clsid;
  // Input 3 alone decides the format; the extension in the path is neither read nor changed.
  if (qv::FindImageEncoder("image/" + enc, &clsid) >= 0) img->Save(path, &clsid);
  Push(this, 0);
}
