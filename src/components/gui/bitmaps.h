// Bitmap sources, storage and arrays: Bitmap (file, kept in the engine's bitmap store),
// Bitmap Load, Bitmap Sample & Hold, the two bitmap arrays, Bitmap Get At, Bitmap Save.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/inst.h"

class CBitmapStore;

namespace qv {
class Bitmap;
}

// The encoder name of an Enc text: "bmp", "jpeg", "gif", "tiff" or "png" (exact), any other
// text "png"; with allowNone, "none" stays "none".
std::string NormaliseEncoder(const std::string& text, bool allowNone);
// A schematic path made usable on this system ("\" taken as a separator).
std::string SchematicFilePath(const std::string& path);
// A 32-bit ARGB copy of an image, or null.
std::unique_ptr<qv::Bitmap> CopyArgb(const qv::Bitmap* image);
// Encodes with the named encoder; empty on failure.
std::vector<unsigned char> EncodeImage(const qv::Bitmap* image, const std::string& encoder);
// Decodes bytes into a bitmap; null for damaged bytes.
std::unique_ptr<qv::Bitmap> DecodeImage(const unsigned char* data, size_t size);
// Reads an image record (32-bit length, then the bytes) after its stored byte; null when
// the length is 0. Lengths past the bytes left are refused.
std::unique_ptr<qv::Bitmap> ReadImageRecord(qv::CArchive& ar);

// Longest bitmap array an index may grow.
constexpr int kMaxBitmapArray = 65536;

class CInstBitmapFile : public CInst {
 public:
  CInstBitmapFile(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y);
  ~CInstBitmapFile() override;
  void L2R_TriggerId(int changeId, int in) override;
  CZTBitmap* R2L_GetZTBitmap(int changeId, int out) override { return m_bitmap; }
  qv::Bitmap* R2L_GetBitmap(int changeId, int out) override;
  int32_t R2L_GetInt(int changeId, int out) override;
  void SaveProperties(qv::CArchive& ar) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void Stop() override;
  void Start() override;
  void Detach() override;
  void Reattach() override;
  std::string GetTypeName() override { return "Bitmap"; }
  std::string GetHelpText() override {
    return "Stores a bitmap. Bitmaps can be loaded by supplying a path to the bitmap file on your hard disk.\nOnce "
           "the bitmap has been loaded it is stored in the component and the reference to the original path is no "
           "longer needed";
  }
  CBitmapStore& Store();
  void ReleaseBitmap();
  CZTBitmap* m_bitmap = nullptr;
  CZTBitmap* m_parked = nullptr;  // the bitmap released while taken out, for undo
};

class CInstBitmapLoad : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int changeId, int in) override;
  qv::Bitmap* R2L_GetBitmap(int changeId, int out) override { return m_image.get(); }
  std::string GetTypeName() override { return "Bitmap Load"; }
  std::string GetHelpText() override { return "Loads a bitmap specified by an input path"; }
  std::unique_ptr<qv::Bitmap> m_image;
  std::vector<unsigned char> m_bmpBytes;
};

class CInstBitmapSH : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int changeId, int in) override;
  qv::Bitmap* R2L_GetBitmap(int changeId, int out) override { return m_image.get(); }
  void SaveProperties(qv::CArchive& ar) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  bool WantsLinkChangeTrigger(int in) override { return false; }
  std::string GetTypeName() override { return "Bitmap Sample & Hold"; }
  std::string GetHelpText() override { return "Holds the state of an input bitmap when it receives a trigger"; }
  std::unique_ptr<qv::Bitmap> m_image;
};

// The two arrays: entries are owned bitmap values (null: an empty entry).
class CInstBitmapArrayBase : public CInst {
 public:
  using CInst::CInst;
  ~CInstBitmapArrayBase() override { Clear(); }
  CBitmapArray* R2L_GetBitmapArray(int changeId, int out) override { return &m_images; }
  void SaveProperties(qv::CArchive& ar) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  bool WantsLinkChangeTrigger(int in) override { return false; }
  void Clear();
  // Replaces the entry at index (growing the array); false when the index cannot be used.
  bool SetAt(int index, std::unique_ptr<qv::Bitmap> image);
  CBitmapArray m_images;
};

class CInstBitmapArray : public CInstBitmapArrayBase {
 public:
  using CInstBitmapArrayBase::CInstBitmapArrayBase;
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "Bitmap Array from File"; }
  std::string GetHelpText() override {
    return "Stores an array of bitmaps. Bitmaps are inserted by loading them from a file";
  }
  std::vector<unsigned char> m_pngBytes;
};

class CInstBitmapArray2 : public CInstBitmapArrayBase {
 public:
  using CInstBitmapArrayBase::CInstBitmapArrayBase;
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "Bitmap Array from Bitmap"; }
  std::string GetHelpText() override { return "Collection of bitmaps that can be set one by one by index"; }
};

class CInstBitmapGetAt : public CInst {
 public:
  CInstBitmapGetAt(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y);
  void L2R_TriggerId(int changeId, int in) override;
  void Init() override;
  qv::Bitmap* R2L_GetBitmap(int changeId, int out) override { return m_image.get(); }
  int32_t R2L_GetInt(int changeId, int out) override;
  bool WantsLinkChangeTrigger(int in) override { return false; }
  std::string GetTypeName() override { return "Bitmap Get At"; }
  std::string GetHelpText() override { return "Extracts a bitmap from an array of bitmaps"; }
  bool Extract(int changeId);
  std::unique_ptr<qv::Bitmap> m_image;
};

class CInstBitmapSave : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int changeId, int in) override;
  bool WantsLinkChangeTrigger(int in) override { return false; }
  std::string GetTypeName() override { return "Bitmap Save"; }
  std::string GetHelpText() override {
    return "Saves a Bitmap to a file given by a specified full file path. You can choose from 5 different bitmap "
           "encoder types";
  }
};
