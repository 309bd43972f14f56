// The database components through unixODBC and the SQLite driver on files made with the
// sqlite3 program: DataBase -> Query -> Loop -> Get Fields, empty results, diagnostics, and
// long fields.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "components/devices/comms/odbc.h"
#include "comms_bench.h"

namespace {

class Odbc : public commstest::CommsBench {
 protected:
  void SetUp() override {
    CommsBench::SetUp();
    char tmpl[] = "/tmp/qvodbcXXXXXX";
    dir = mkdtemp(tmpl);
    file = dir + "/data.db";
    std::string sql =
        "CREATE TABLE t(id INTEGER, Name TEXT, note TEXT);"
        "INSERT INTO t VALUES(1,'alpha','x'),(2,'beta',NULL),(3,'gamma','z');"
        "CREATE TABLE big(v TEXT); INSERT INTO big VALUES(printf('%.*c', 100000, 'w'));";
    ASSERT_EQ(std::system(("sqlite3 " + file + " \"" + sql + "\"").c_str()), 0);
    db = Add(351);
    connect = SourceTo(db, 0, ConnType::String);
    connect->s = "DRIVER=SQLite3;Database=" + file;
    open = RecordFrom(db, 1);
    query = Add(352);
    root->AddLink(db, query, 0, 0);
    sql_ = SourceTo(query, 1, ConnType::String);
    done = SinkFrom(query, 1);
    loop = Add(354);
    root->AddLink(query, loop, 0, 0);
    fields = Add(353);
    root->AddLink(loop, fields, 0, 0);
    name = SourceTo(fields, 1, ConnType::String);
    values = RecordFrom(fields, 1);
  }
  void TearDown() override {
    CommsBench::TearDown();
    std::system(("rm -rf " + dir).c_str());
  }
  void Run(const std::string& sql, const std::string& field) {
    sql_->s = sql;
    name->s = field;
    query->L2R_TriggerId(query->NewChangeId(), 2);
  }
  std::string dir, file;
  CInst *db, *query, *loop, *fields;
  devtest::Source *connect, *sql_, *name;
  commstest::Recorder *open, *values;
  devtest::Sink* done;
};

TEST_F(Odbc, ChainDeliversEveryRecordInOneTrigger) {
  db->Init();
  EXPECT_EQ(open->texts, std::vector<std::string>{"false"});
  // Not connected yet: a query does nothing.
  Run("SELECT * FROM t", "Name");
  EXPECT_TRUE(values->texts.empty());
  EXPECT_EQ(done->count, 0);
  db->L2R_TriggerId(db->NewChangeId(), 1);
  EXPECT_EQ(open->texts.back(), "true");
  EXPECT_TRUE(Boxes().empty());
  Run("SELECT * FROM t ORDER BY id", "name");  // field names in any case
  EXPECT_EQ(values->texts, (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_EQ(done->count, 1);
  // NULL is empty; numbers as text; an unknown field is empty.
  values->texts.clear();
  Run("SELECT * FROM t ORDER BY id", "NOTE");
  EXPECT_EQ(values->texts, (std::vector<std::string>{"x", "", "z"}));
  values->texts.clear();
  Run("SELECT id FROM t WHERE id > 1 ORDER BY id", "id");
  EXPECT_EQ(values->texts, (std::vector<std::string>{"2", "3"}));
  values->texts.clear();
  Run("SELECT * FROM t WHERE id > 9", "Name");
  EXPECT_TRUE(values->texts.empty());
  EXPECT_EQ(done->count, 4);
  // A long field arrives whole.
  Run("SELECT v FROM big", "v");
  ASSERT_EQ(values->texts.size(), 1u);
  EXPECT_EQ(values->texts[0], std::string(100000, 'w'));
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(Odbc, GetFieldsReadsOncePerChangeId) {
  db->L2R_TriggerId(db->NewChangeId(), 1);
  CDataBaseValue* conn = db->R2L_GetDataBase(0, 0);
  CRecordSetValue rs(conn);
  std::string error;
  ASSERT_TRUE(rs.Open("SELECT * FROM t ORDER BY id", &error)) << error;
  name->s = "Name";
  int id = fields->NewChangeId();
  fields->SetRecordSet(id, &rs, 0);
  fields->SetRecordSet(id, &rs, 0);
  EXPECT_EQ(values->texts, std::vector<std::string>{"alpha"});
  fields->SetRecordSet(fields->NewChangeId(), &rs, 1);  // another input: nothing
  fields->SetRecordSet(fields->NewChangeId(), nullptr, 0);
  EXPECT_EQ(values->texts.size(), 1u);
}

TEST_F(Odbc, DiagnosticsWithoutTheConnectText) {
  connect->s = "DRIVER=NoSuchDriver;UID=me;PWD=s3cret";
  db->L2R_TriggerId(db->NewChangeId(), 1);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].rfind("Database error: ", 0), 0u);
  EXPECT_EQ(Boxes()[0].find("s3cret"), std::string::npos);
  EXPECT_FALSE(db->R2L_GetBoolean(0, 1));
  // Bad SQL: the driver's diagnostic, no Done.
  qv::ClearRecordedMessageBoxes();
  connect->s = "DRIVER=SQLite3;Database=" + file;
  db->L2R_TriggerId(db->NewChangeId(), 1);
  EXPECT_TRUE(db->R2L_GetBoolean(0, 1));
  Run("SELEKT nothing", "x");
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_NE(Boxes()[0].find("syntax error"), std::string::npos) << Boxes()[0];
  EXPECT_EQ(done->count, 0);
  // Loop's own name.
  EXPECT_EQ(loop->GetTypeName(), "Loop");
}

// A connect text never names a library file: a DRIVER value holding '/' is refused however
// the text spells it (braces, case, spaces), before unixODBC sees it; a marker library's
// constructor never runs. Registered names, also in braces, still connect.
TEST_F(Odbc, DriverLibraryPathsAreRefused) {
  const std::string lib = dir + "/marker.so", marker = dir + "/marker.ran";
  const std::string src = dir + "/marker.c";
  {
    FILE* f = fopen(src.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "#include <stdio.h>\n__attribute__((constructor)) static void m(void) { FILE* f = fopen(\"%s\", \"w\"); "
               "if (f) fclose(f); }\n", marker.c_str());
    fclose(f);
  }
  ASSERT_EQ(std::system(("cc -shared -fPIC -o " + lib + " " + src).c_str()), 0);
  const std::string refused[] = {
      "DRIVER=" + lib,
      "Database=x;driver={" + lib + "}",
      " DrIvEr = " + lib + " ;UID=me",
      "DRIVER={SQLite3};DRIVER=" + lib,
      "PWD={a;b};Driver={" + lib + "}",
      "Driver={a}}" + lib + "}",
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    qv::ClearRecordedMessageBoxes();
    connect->s = text;
    db->L2R_TriggerId(db->NewChangeId(), 1);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].find("registered ODBC driver name"), std::string::npos) << Boxes()[0];
    EXPECT_FALSE(db->R2L_GetBoolean(0, 1));
  }
  EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the library named was loaded";
  // The parse: braces keep ';' and "}}", keys and values trimmed.
  const auto pairs = ParseOdbcConnect(" DRIVER = {SQL;ite}} 3} ; Database=/a b ;flag");
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0], std::make_pair(std::string("DRIVER"), std::string("SQL;ite} 3")));
  EXPECT_EQ(pairs[1], std::make_pair(std::string("Database"), std::string("/a b")));
  EXPECT_EQ(pairs[2], std::make_pair(std::string("flag"), std::string()));
  // A registered name, braced and in any case, connects; paths in other values are data.
  qv::ClearRecordedMessageBoxes();
  connect->s = "driver={SQLite3};Database=" + file;
  db->L2R_TriggerId(db->NewChangeId(), 1);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(db->R2L_GetBoolean(0, 1));
}

}  // namespace
