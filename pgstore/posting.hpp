// pgstore/posting.hpp: a posting's rows sent to the server while the posting runs. A
// PostingSender takes a connection, opens the server's transaction on a thread of its own (with
// whatever lock and checks its opener takes) and sends each batch the posting hands it: TAB_N's
// rows and POSTEO_MSP's records through COPY, and each batch of loans updated from its records
// as it comes, so that the server works beside the calls. The loans' changes must come in the
// order of Prestamo, byte by byte, each loan once. The caller owns the connection; the
// sender uses it alone from its making until finish() or its destruction. Thread rule: rows(),
// changes() and finish() from one thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include "payroll/post.hpp"
#include "pg.hpp"

namespace kuota::pgstore {

// Gives each loan that POSTEO_MSP records for `periodo` (those of Prestamo from `range->first`
// to `range->second` alone, byte by byte, when given) its values from before the posting (`to_before`, a
// void) or from after it (the posting), where MSP still holds the other ones; gives the number
// of loans it changed.
Result<int64_t> move_loans(Conn& conn, const std::string& periodo, bool to_before,
                           const std::pair<std::string, std::string>* range = nullptr);

class PostingSender {
 public:
  // Starts the thread, which runs `open` (it begins the transaction and checks what it must;
  // on failure the transaction, if begun, is rolled back) before any batch is sent.
  PostingSender(Conn& conn, std::string periodo, std::function<Status(Conn&)> open);
  // Unless finish() succeeded: stops what the server was doing and rolls its transaction back.
  ~PostingSender();
  PostingSender(const PostingSender&) = delete;
  PostingSender& operator=(const PostingSender&) = delete;

  const std::string& periodo() const { return periodo_; }
  // Queue a batch; fail with the first failure of the server's side, after which the
  // transaction is rolled back and nothing more is sent.
  Status rows(std::span<const payroll::PostedRow> rows);
  Status changes(std::span<const payroll::PostedChange> changes);
  // Sends what waits and waits for the server to have done it all. On success the transaction
  // is left open on the connection, the caller's to commit or roll back; on failure it was
  // rolled back.
  Status finish();

 private:
  struct Chunk {
    bool changes = false;
    std::string lines;  // COPY text
    std::pair<std::string, std::string> range;  // changes: the first and last Prestamo
    size_t count = 0;
  };
  void send_all();
  Status send(Chunk& c);
  Status end_copy();
  // Queues `c` (dropped once the sending failed); the caller starts its next chunk afresh.
  void push(Chunk&& c);
  Status failure();

  Conn& conn_;
  std::string periodo_;
  std::function<Status(Conn&)> open_;
  Chunk rows_, changes_;  // filling
  CopyWriter writer_;

  std::mutex m_;
  std::condition_variable changed_;
  std::deque<Chunk> queue_;
  size_t queued_bytes_ = 0;
  bool ended_ = false;         // no more chunks will come
  bool failed_ = false;        // status_ holds why
  bool began_ = false;         // the transaction was begun and not rolled back
  bool finished_ = false;
  Status status_ = Status::Ok();
  bool copying_ = false;  // a COPY into TAB_N is open (the thread's)
  std::thread thread_;
};

}  // namespace kuota::pgstore
