/*
 * Connects to a database through ODBC, runs SQL on the connection and pushes the open result from
 * component to component. A trigger on the query component builds a CRecordSetValue on its own
 * stack and hands out a pointer to it, so the fields and loop components do their work inside that
 * one call. They share its cursor: a MoveNext by one is seen by the others. ODBC failures come
 * back as diagnostic text in an error string or in m_error, and the components show them in a
 * message box.
 */
#include "components/devices/comms/odbc.h"

#include <sql.h>
#include <sqlext.h>
#include <strings.h>

#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "platform/codepage.h"
#include "platform/msgbox.h"
#include "platform/text.h"

namespace {

// Texts are code-page bytes inside the engine; the drivers here speak UTF-8 (SQLite stores its
// text so, and file names in connect texts are UTF-8 on Linux). Connect and SQL texts go out
// converted, and field values, column names and diagnostics come back converted.

// The first diagnostic record's message of a handle.
std::string Diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {}, text[1024] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  // A message longer than the buffer gives SQL_SUCCESS_WITH_INFO, which SQL_SUCCEEDED accepts, so
  // it is returned cut short rather than as "unknown error".
  if (!handle || !SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &len)))
    return "unknown error";
  return qv::Utf8ToCodePage(reinterpret_cast<char*>(text));
}

void ShowError(const std::string& error) { qv::MessageBox("Database error: " + error); }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string Trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

bool IsDriverKey(const std::string& key) {
  const std::string k = Trimmed(key);
  if (k.size() != 6) return false;
  for (size_t i = 0; i < 6; ++i)
    if (AsciiLower(k[i]) != "driver"[i]) return false;
  return true;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ParseOdbcConnect(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t eq = text.find_first_of("=;", i);
    // A piece with no '=' before its ';' becomes a key with an empty value: "a;b=1" gives (a, "")
    // and (b, 1). Blank pieces, as after a trailing ';', are skipped.
    if (eq == std::string::npos || text[eq] == ';') {
      const std::string key = Trimmed(text.substr(i, eq == std::string::npos ? std::string::npos : eq - i));
      if (!key.empty()) out.emplace_back(key, std::string());
      if (eq == std::string::npos) break;
      i = eq + 1;
      continue;
    }
    const std::string key = Trimmed(text.substr(i, eq - i));
    size_t j = eq + 1;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    std::string value;
    // Braces count only as the first non-blank of the value. "{a;b}}c}" gives "a;b}c": the ';' is
    // kept, "}}" adds one '}', and the last '}' ends the value. Without a closing brace the value
    // runs to the end of the text.
    if (j < text.size() && text[j] == '{') {
      // {a;b}: ';' and '=' are text inside; "}}" is one '}'.
      for (++j; j < text.size(); ++j) {
        if (text[j] == '}') {
          if (j + 1 < text.size() && text[j + 1] == '}') {
            value += '}';
            ++j;
            continue;
          }
          ++j;
          break;
        }
        value += text[j];
      }
      // Anything between the closing brace and the next ';' is dropped.
      const size_t semi = text.find(';', j);
      i = semi == std::string::npos ? text.size() : semi + 1;
    } else {
      // Only ';' ends a plain value, so "A=b=c" gives the value "b=c".
      const size_t semi = text.find(';', j);
      value = Trimmed(text.substr(j, semi == std::string::npos ? std::string::npos : semi - j));
      i = semi == std::string::npos ? text.size() : semi + 1;
    }
    out.emplace_back(key, value);
  }
  return out;
}

std::string OdbcConnectProblem(const std::string& connect) {
  // Read both with braces and as plain ';' pieces, so that no reading of the text the driver
  // manager might make names a library.
  for (const auto& [key, value] : ParseOdbcConnect(connect))
    if (IsDriverKey(key) && value.find('/') != std::string::npos)
      return "the driver must be a registered ODBC driver name, not a library path (DRIVER=" + value + ")";
  // In "A={x;DRIVER=/p}" the braced reading sees only the key A, while this split finds the piece
  // "DRIVER=/p}" and refuses the text.
  size_t i = 0;
  while (i <= connect.size()) {
    size_t semi = connect.find(';', i);
    if (semi == std::string::npos) semi = connect.size();
    const std::string piece = connect.substr(i, semi - i);
    const size_t eq = piece.find('=');
    if (eq != std::string::npos && IsDriverKey(piece.substr(0, eq)) && piece.find('/', eq) != std::string::npos)
      return "the driver must be a registered ODBC driver name, not a library path (" + Trimmed(piece) + ")";
    i = semi + 1;
  }
  return {};
}

// ---- Connection ----

CDataBaseValue::CDataBaseValue() = default;

// ODBC wants this order: disconnect, then free the connection handle, then the environment it was
// allocated from.
CDataBaseValue::~CDataBaseValue() {
  Close();
  if (m_dbc) SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
  if (m_env) SQLFreeHandle(SQL_HANDLE_ENV, m_env);
}

bool CDataBaseValue::Open(const std::string& connect, std::string* error) {
  // The old connection goes first, so any failure below, a refused text included, leaves the
  // object closed.
  Close();
  // A schematic never names a library file: unixODBC would load DRIVER=/any/path.so.
  const std::string refused = OdbcConnectProblem(connect);
  if (!refused.empty()) {
    *error = refused;
    return false;
  }
  // Both handles outlive Close and are reused by the next Open; only the destructor frees them.
  if (!m_env) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env))) {
      m_env = nullptr;
      *error = "cannot start ODBC";
      return false;
    }
    // The ODBC version must be set before a connection handle can be allocated from the
    // environment.
    SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  if (!m_dbc && !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc))) {
    m_dbc = nullptr;
    *error = Diagnostic(SQL_HANDLE_ENV, m_env);
    return false;
  }
  SQLCHAR out[1024];
  SQLSMALLINT outLen = 0;
  const std::string text = qv::CodePageToUtf8(connect);
  // The length travels as a 16-bit count: a longer text would reach the driver cut short.
  if (text.size() > 32767) {
    *error = "the connect text is longer than 32767 bytes";
    return false;
  }
  SQLRETURN rc = SQLDriverConnect(m_dbc, nullptr, (SQLCHAR*)text.c_str(), SQLSMALLINT(text.size()), out,
                                  sizeof out, &outLen, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    *error = Diagnostic(SQL_HANDLE_DBC, m_dbc);
    return false;
  }
  m_connected = true;
  return true;
}

void CDataBaseValue::Close() {
  if (m_connected) SQLDisconnect(m_dbc);
  m_connected = false;
}

// ---- Record set ----

CRecordSetValue::CRecordSetValue(CDataBaseValue* db) : m_db(db) {}

// The statement belongs to the connection, so the record set must be destroyed before its
// CDataBaseValue disconnects.
CRecordSetValue::~CRecordSetValue() {
  if (m_stmt) {
    SQLCloseCursor(m_stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
  }
}

// Expects a fresh object, since it allocates a new statement and appends to m_columns.
bool CRecordSetValue::Open(const std::string& sql, std::string* error) {
  if (!m_db || !m_db->IsOpen()) {
    *error = "not connected";
    return false;
  }
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_db->Handle(), &m_stmt))) {
    m_stmt = nullptr;
    *error = Diagnostic(SQL_HANDLE_DBC, m_db->Handle());
    return false;
  }
  SQLSetStmtAttr(m_stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0);
  SQLSetStmtAttr(m_stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY), 0);
  const std::string text = qv::CodePageToUtf8(sql);
  SQLRETURN rc = SQLExecDirect(m_stmt, (SQLCHAR*)text.c_str(), SQLINTEGER(text.size()));
  // SQL_NO_DATA is what an UPDATE or DELETE that touched no rows returns, so it counts as success.
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    *error = Diagnostic(SQL_HANDLE_STMT, m_stmt);
    return false;
  }
  SQLSMALLINT n = 0;
  SQLNumResultCols(m_stmt, &n);
  for (SQLSMALLINT c = 1; c <= n; ++c) {
    SQLCHAR name[256] = {};
    SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLDescribeCol(m_stmt, c, name, sizeof name, &len, &type, &size, &digits, &nullable);
    m_columns.push_back(qv::Utf8ToCodePage(reinterpret_cast<char*>(name)));
  }
  // A statement without result columns, such as an INSERT, has no cursor to fetch from; it stays
  // at EOF and Open still succeeds.
  m_eof = m_columns.empty() || !FetchRow();
  // FetchRow returns false both at the end and on an error; only m_error tells an empty result
  // from a failed one.
  if (!m_error.empty()) {
    *error = m_error;
    return false;
  }
  return true;
}

bool CRecordSetValue::FetchRow() {
  m_row.clear();
  SQLRETURN rc = SQLFetch(m_stmt);
  if (rc == SQL_NO_DATA) return false;
  if (!SQL_SUCCEEDED(rc)) {
    m_error = Diagnostic(SQL_HANDLE_STMT, m_stmt);
    return false;
  }
  // Every field of the record as text, in column order; long ones in pieces.
  for (SQLUSMALLINT c = 1; c <= m_columns.size(); ++c) {
    std::string value;
    char buf[4096];
    for (;;) {
      SQLLEN ind = 0;
      rc = SQLGetData(m_stmt, c, SQL_C_CHAR, buf, sizeof buf, &ind);
      if (rc == SQL_NO_DATA || ind == SQL_NULL_DATA) break;
      if (!SQL_SUCCEEDED(rc)) {
        m_error = Diagnostic(SQL_HANDLE_STMT, m_stmt);
        return false;
      }
      // A full buffer holds 4095 bytes and a terminator, and ind is the length left before the
      // call. A 10000-byte value comes as 4095 (ind 10000), 4095 (ind 5905) and 1810 bytes.
      size_t got = (ind == SQL_NO_TOTAL || ind >= SQLLEN(sizeof buf)) ? sizeof buf - 1 : size_t(ind);
      value.append(buf, got);
      if (rc == SQL_SUCCESS) break;  // SQL_SUCCESS_WITH_INFO: more to come
    }
    // Converted only once whole, because a piece may end in the middle of a multi-byte UTF-8
    // character.
    m_row.push_back(qv::Utf8ToCodePage(value));
  }
  return true;
}

void CRecordSetValue::MoveNext() {
  if (!m_eof && !FetchRow()) m_eof = true;
}

std::string CRecordSetValue::Field(const std::string& name) const {
  if (m_eof) return {};
  // With duplicate column names the first one wins.
  for (size_t i = 0; i < m_columns.size() && i < m_row.size(); ++i)
    if (qv::EqualsNoCase(m_columns[i], name)) return m_row[i];
  return {};
}

// ---- Components ----

CInstDBDataBase::CInstDBDataBase(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(engine, parent, symbol, x, y) {
  AddToSynthList();
}

void CInstDBDataBase::Init() { Output(1)->Send(NewChangeId()); }

void CInstDBDataBase::L2R_TriggerId(int changeId, int in) {
  if (in != 1) return;
  std::string connect = Input(0)->GetString(changeId);
  std::string error;
  // Open means connected: a failure shows the driver's diagnostic (never the connect text).
  bool was = m_open;
  m_open = m_db.Open(connect, &error);
  if (!m_open) ShowError(error);
  // A failure is announced only if it ended an open connection; failing while already closed
  // changes nothing for receivers.
  if (m_open || was) Output(1)->Send(changeId);
}

void CInstDBQuery::L2R_TriggerId(int changeId, int in) {
  if (in != 2) return;
  CDataBaseValue* db = Input(0)->GetDataBase(changeId);
  std::string sql = Input(1)->GetString(changeId);
  if (!db || !db->IsOpen()) return;
  bool ran = false;
  {
    CRecordSetValue rs(db);
    std::string error;
    if (!rs.Open(sql, &error)) {
      ShowError(error);
    } else {
      // Receivers run during this call and must not keep the pointer, as rs is destroyed at the
      // end of the block. An error met while they step through the records is picked up from
      // rs.Error() afterwards.
      Output(0)->SetRecordSet(NewChangeId(), &rs);
      if (!rs.Error().empty()) ShowError(rs.Error());
      else ran = true;
    }
  }
  // Done follows the query, once its record set is closed.
  if (ran) Output(1)->Send(NewChangeId());
}

void CInstDBLoop::SetRecordSet(int changeId, CRecordSetValue* rs, int in) {
  if (in != 0 || !rs || !IsNewChangeId(changeId, m_lastChangeId)) return;
  // Starts at the current record, not the first, and leaves the set at EOF for whoever uses it
  // next.
  while (!rs->IsEOF()) {
    // Each record goes out under a new change id, because receivers compare the id with the last
    // one they saw.
    Output(0)->SetRecordSet(NewChangeId(), rs);
    rs->MoveNext();
  }
}

void CInstDBGetFields::SetRecordSet(int changeId, CRecordSetValue* rs, int in) {
  if (in != 0 || !rs || !IsNewChangeId(changeId, m_lastChangeId)) return;
  std::string name = Input(1)->GetString(changeId);
  // A result without columns keeps the previous value, while a set at EOF makes it empty.
  if (rs->FieldCount() > 0) m_value = rs->Field(name);
  // The value is stored and announced before the record set moves on, so this output fires ahead
  // of anything further down the record set link.
  Output(1)->Send(NewChangeId());
  Output(0)->SetRecordSet(changeId, rs);
}

QV_REGISTER_COMPONENT(CInstDBDataBase, 351);
QV_REGISTER_COMPONENT(CInstDBQuery, 352);
QV_REGISTER_COMPONENT(CInstDBGetFields, 353);
QV_REGISTER_COMPONENT(CInstDBLoop, 354);
