// The records between a worker and the run read back as they were written, kind by kind, and
// a pipe that ends inside a record reads as lost.
#include "payroll/wire.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>

namespace kuota::payroll {
namespace {

// Owns both ends of a pipe. An end set to -1 is already closed, and the destructor skips it.
struct Pipe {
  int fds[2];
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void close_write() {
    ::close(fds[1]);
    // Without this the destructor would close the same number again, which by then could belong to
    // another open file.
    fds[1] = -1;
  }
};

TEST(Wire, EveryKindReadsBackAsWritten) {
  Pipe p;
  // One thread writes every record before reading any, so together they must fit in the pipe's
  // buffer, or the writing would block with nobody reading.
  Encoder out(p.fds[1]);
  standin::Notice n;
  n.kind = standin::Notice::Message;
  // The length is given because the text holds a zero byte: 5 + 1 + 8 = 14. Built from the literal
  // alone, the string would stop after "Cuota".
  n.text = std::string("Cuota\0con cero", 14);
  n.call_failure = "MODULES/X.DLL: file too short";
  out.notice(n, "P-0001");
  LoanResult r;
  r.rowid = -7;
  r.prestamo = "P-0001";
  r.empleado = "E001";
  r.monto_t = 5000.25;
  r.acum_pag = 1234.5;
  r.f_ult_abono = 739000;
  r.f_ult_abono_after = 739031;
  r.rows = {{"PRES", 8300.0}, {"INT", -0.0}};
  r.cuota = 0;
  r.interes = 1;
  out.loan(r);
  LoanResult empty;
  out.loan(empty);
  out.chunk_end();
  out.problem({"MSP", "\"P-0001\"", "F_Prestamo", "is not a valid date"});
  out.concept_code("PRES");
  out.times({950000, 123456789012});
  out.failed("a message");
  out.done();
  ASSERT_TRUE(out.flush());
  // With the write end closed, the last read below meets the end of the pipe instead of waiting
  // for more.
  p.close_write();

  Decoder in(p.fds[0]);
  Kind k;
  ASSERT_TRUE(in.kind(k));
  // The kind is read first and decides which body to read next, so a wrong one stops the test
  // here.
  ASSERT_EQ(k, Kind::Notice);
  standin::Notice n2;
  std::string loan;
  ASSERT_TRUE(in.notice(n2, loan));
  EXPECT_EQ(n2.kind, n.kind);
  EXPECT_EQ(n2.text, n.text);
  EXPECT_EQ(n2.call_failure, n.call_failure);
  EXPECT_EQ(loan, "P-0001");

  for (const LoanResult* want : {&r, &empty}) {
    ASSERT_TRUE(in.kind(k));
    ASSERT_EQ(k, Kind::Loan);
    LoanResult got;
    got.rows = {{"OLD", 1}};  // a reused result is overwritten whole
    ASSERT_TRUE(in.loan(got));
    EXPECT_EQ(got.rowid, want->rowid);
    EXPECT_EQ(got.prestamo, want->prestamo);
    EXPECT_EQ(got.empleado, want->empleado);
    EXPECT_EQ(got.monto_t, want->monto_t);
    EXPECT_EQ(got.acum_pag, want->acum_pag);
    EXPECT_EQ(got.f_ult_abono, want->f_ult_abono);
    EXPECT_EQ(got.f_ult_abono_after, want->f_ult_abono_after);
    // The loop indexes both lists by the size of the one read, so unequal sizes must stop the test
    // first.
    ASSERT_EQ(got.rows.size(), want->rows.size());
    for (size_t i = 0; i < got.rows.size(); ++i) {
      EXPECT_EQ(got.rows[i].concepto, want->rows[i].concepto);
      // -0.0 == 0.0 holds, so comparing the values alone would miss a lost sign.
      EXPECT_EQ(std::signbit(got.rows[i].valor), std::signbit(want->rows[i].valor));
      EXPECT_EQ(got.rows[i].valor, want->rows[i].valor);
    }
    EXPECT_EQ(got.cuota, want->cuota);
    EXPECT_EQ(got.interes, want->interes);
  }
  ASSERT_TRUE(in.kind(k));
  EXPECT_EQ(k, Kind::ChunkEnd);
  ASSERT_TRUE(in.kind(k));
  ASSERT_EQ(k, Kind::Problem);
  Problem pr;
  ASSERT_TRUE(in.problem(pr));
  EXPECT_EQ(describe(pr), "MSP \"P-0001\" F_Prestamo: is not a valid date");
  std::string text;
  ASSERT_TRUE(in.kind(k));
  ASSERT_EQ(k, Kind::Concept);
  ASSERT_TRUE(in.concept_code(text));
  EXPECT_EQ(text, "PRES");
  ASSERT_TRUE(in.kind(k));
  ASSERT_EQ(k, Kind::Times);
  CallTimes times;
  ASSERT_TRUE(in.times(times));
  EXPECT_EQ(times.calls, 950000u);
  EXPECT_EQ(times.nanoseconds, 123456789012u);
  ASSERT_TRUE(in.kind(k));
  ASSERT_EQ(k, Kind::Failed);
  ASSERT_TRUE(in.failed(text));
  EXPECT_EQ(text, "a message");
  ASSERT_TRUE(in.kind(k));
  EXPECT_EQ(k, Kind::Done);
  EXPECT_FALSE(in.kind(k));  // the end of the pipe
}

TEST(Wire, ARecordCutShortIsLost) {
  Pipe p;
  Encoder out(p.fds[1]);
  LoanResult r;
  r.prestamo = "P-0001";
  r.rows = {{"PRES", 1}};
  out.loan(r);
  ASSERT_TRUE(out.flush());
  // Only part of the record reaches the pipe: write it again, cut.
  Pipe q;
  char buf[256];
  // One read only: this pipe's write end is still open, so a second would block once it is empty.
  const ssize_t n = ::read(p.fds[0], buf, sizeof buf);
  ASSERT_GT(n, 10);
  // Dropping the last three bytes leaves the kind readable and cuts the loan's body.
  ASSERT_EQ(::write(q.fds[1], buf, static_cast<size_t>(n - 3)), n - 3);
  // While this end stayed open, the decoder would wait for the missing bytes instead of finding
  // the end.
  q.close_write();
  Decoder in(q.fds[0]);
  Kind k;
  ASSERT_TRUE(in.kind(k));
  ASSERT_EQ(k, Kind::Loan);
  LoanResult got;
  EXPECT_FALSE(in.loan(got));
}

}  // namespace
}  // namespace kuota::payroll
