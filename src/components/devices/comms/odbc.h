// The ODBC database components: DataBase (351) opens a connection, Query (352) runs SQL on
// it and pushes the open record set along RecordSet links, Get Fields (353) reads a named
// field of the current record and Loop (354) steps through the records. unixODBC; the
// connect text is never logged or shown.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "core/inst.h"

// The KEY=value; pairs of an ODBC connect text (keys and values trimmed, {braced} values may
// hold ';' and "}}" for '}'), in order.
std::vector<std::pair<std::string, std::string>> ParseOdbcConnect(const std::string& text);
// Why a connect text is refused (a DRIVER value holding '/': a library path, where only
// registered driver names are taken), or empty.
std::string OdbcConnectProblem(const std::string& connect);

// A connection (the value of DataBase links).
class CDataBaseValue {
 public:
  CDataBaseValue();
  ~CDataBaseValue();
  CDataBaseValue(const CDataBaseValue&) = delete;
  CDataBaseValue& operator=(const CDataBaseValue&) = delete;
  // Connects without prompting; false with the driver's diagnostic.
  bool Open(const std::string& connect, std::string* error);
  void Close();
  bool IsOpen() const { return m_connected; }
  void* Handle() const { return m_dbc; }

 private:
  void* m_env = nullptr;
  void* m_dbc = nullptr;
  bool m_connected = false;
};

// A forward-only, read-only result (the value of RecordSet links), positioned on its first
// record when opened.
class CRecordSetValue {
 public:
  explicit CRecordSetValue(CDataBaseValue* db);
  ~CRecordSetValue();
  CRecordSetValue(const CRecordSetValue&) = delete;
  CRecordSetValue& operator=(const CRecordSetValue&) = delete;
  bool Open(const std::string& sql, std::string* error);
  bool IsEOF() const { return m_eof; }
  // The next record; an error ends the records and is kept.
  void MoveNext();
  // The named field of the current record as text (case-insensitive name; NULL and unknown
  // names give an empty text).
  std::string Field(const std::string& name) const;
  int FieldCount() const { return static_cast<int>(m_columns.size()); }
  const std::string& Error() const { return m_error; }

 private:
  bool FetchRow();

  CDataBaseValue* m_db;
  void* m_stmt = nullptr;
  std::vector<std::string> m_columns;
  std::vector<std::string> m_row;
  bool m_eof = true;
  std::string m_error;
};

class CInstDBDataBase : public CInst {
 public:
  CInstDBDataBase(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y);
  void Init() override;
  bool R2L_GetBoolean(int changeId, int out) override { return out == 1 && m_open; }
  void L2R_TriggerId(int changeId, int in) override;
  CDataBaseValue* R2L_GetDataBase(int changeId, int out) override { return &m_db; }
  std::string GetTypeName() override { return "DataBase"; }
  std::string GetHelpText() override { return "Opens a connection to a database"; }

 private:
  CDataBaseValue m_db;
  bool m_open = false;
};

class CInstDBQuery : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "Query"; }
  std::string GetHelpText() override { return "Performs a query on a database"; }
};

class CInstDBGetFields : public CInst {
 public:
  using CInst::CInst;
  std::string R2L_GetString(int, int, void*) override { return m_value; }
  void SetRecordSet(int changeId, CRecordSetValue* recordSet, int in) override;
  std::string GetTypeName() override { return "Get Fields"; }
  std::string GetHelpText() override {
    return "Creates a comma separated string of all the fields in a recordset with a specified name.";
  }

 private:
  std::string m_value;
};

class CInstDBLoop : public CInst {
 public:
  using CInst::CInst;
  void SetRecordSet(int changeId, CRecordSetValue* recordSet, int in) override;
  std::string GetTypeName() override { return "Loop"; }
  std::string GetHelpText() override { return "Loops through all the records in the record set"; }
};
