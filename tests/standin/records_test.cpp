// Record buffers and their byte layout, per-thread instances, clearing, the output queue and
// the expression registry.
#include <cfloat>
#include <cstring>
#include <thread>

#include "helpers.hpp"

namespace kuota::standin {
namespace {

TEST(Records, FieldsAreLittleEndianAtTheirOffsets) {
  unsigned char* msp = buffer(Rec::MSP).data();
  // The four bytes of the value are all different, so a wrong byte order shows: the lowest, 1,
  // must be at offset 110 and the highest, 4, at 113.
  rec::put_long(msp, rec::msp::Dias_Abono, 0x04030201);
  EXPECT_EQ(std::vector<unsigned char>(msp + 110, msp + 114),
            (std::vector<unsigned char>{1, 2, 3, 4}));

  // A REAL at an odd offset is all eight bytes there, and nothing beside them.
  const uint64_t bits = 0x0807060504030201;
  const struct {
    std::span<unsigned char> rec;
    const kh_field_desc& field;
  } cases[] = {{buffer(Rec::HSL), rec::hsl::Salario}, {tab_n_buffer(), rec::tab_n::Valor}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field.name);
    // The 0xee background reveals a write outside the field. The expected record is that
    // background with bytes 1 to 8 at the field's offset, and the whole record is compared.
    std::memset(c.rec.data(), 0xee, c.rec.size());
    rec::put_real(c.rec.data(), c.field, std::bit_cast<double>(bits));
    std::vector<unsigned char> want(c.rec.begin(), c.rec.end());
    std::fill(want.begin(), want.end(), 0xee);
    for (unsigned i = 0; i < 8; ++i) want[c.field.offset + i] = static_cast<unsigned char>(i + 1);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), c.rec.begin()));
    EXPECT_EQ(std::bit_cast<uint64_t>(rec::get_real(c.rec.data(), c.field)), bits);
  }
}

TEST(Records, TokensReachTheCallingThreadsInstances) {
  const struct {
    const kh_object& token;
    Rec rec;
    const kh_record_desc& desc;
  } cases[] = {{DICNOM_MSP_RECORD, Rec::MSP, DICNOM_MSP_RECORD_DESC},
               {DICNOM_CPR_RECORD, Rec::CPR, DICNOM_CPR_RECORD_DESC},
               {DICNOM_CMP_RECORD, Rec::CMP, DICNOM_CMP_RECORD_DESC},
               {DICNOM_EMP_RECORD, Rec::EMP, DICNOM_EMP_RECORD_DESC},
               {DICNOM_HSL_RECORD, Rec::HSL, DICNOM_HSL_RECORD_DESC},
               {DICNOM_TNM_RECORD, Rec::TNM, DICNOM_TNM_RECORD_DESC}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desc.name);
    EXPECT_EQ(kh_instance(&c.token), buffer(c.rec).data());
    // Compares addresses, not contents: `desc` must return the very description object that the
    // tokens are used with.
    EXPECT_EQ(&desc(c.rec), &c.desc);
    EXPECT_EQ(buffer(c.rec).size(), c.desc.size);
  }
  EXPECT_EQ(kh_queue_buffer(&DICNOM_GLO_TAB_N), tab_n_buffer().data());
  // The lookup takes the bare field name, while the registry tests below ask for the same field
  // with its prefix, as "HSL:Salario".
  EXPECT_EQ(find_field(DICNOM_HSL_RECORD_DESC, "Salario"), &DICNOM_HSL_RECORD_DESC.fields[2]);
  EXPECT_EQ(find_field(DICNOM_HSL_RECORD_DESC, "Nope"), nullptr);

  const kh_object* objects[] = {&DICNOM_EMP_RECORD, &DICNOM_FILE_HSL, &DICNOM_TNM_TNMLLAVE,
                                &DICNOM_RELATE_EMP};
  void* here[4];
  // Taken on the main thread before the other starts. Its instances stay alive while the second
  // thread runs, so equal addresses there could only mean that the threads share an instance.
  for (int i = 0; i < 4; ++i) here[i] = kh_instance(objects[i]);
  std::thread other([&] {
    for (int i = 0; i < 4; ++i) {
      EXPECT_NE(kh_instance(objects[i]), nullptr);
      EXPECT_NE(kh_instance(objects[i]), here[i]) << i;
      // Repeated calls on one thread must give the same instance, or data written through one
      // pointer would be missing from the next.
      EXPECT_EQ(kh_instance(objects[i]), kh_instance(objects[i])) << i;
    }
  });
  other.join();
  // Checked after the join, so the end of the other thread must not have replaced or released this
  // thread's instances.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(kh_instance(objects[i]), here[i]) << i;
}

TEST(Records, ClearingSetsTheListedFieldsOnly) {
  namespace h = rec::hsl;
  unsigned char* r = buffer(Rec::HSL).data();
  // These four offsets belong to no listed field. They are the host's bytes, and clearing must
  // leave the 0xaa fill in them.
  const auto host_bytes_kept = [&] {
    for (uint32_t i : {0u, 3u, 37u, 60u}) EXPECT_EQ(r[i], 0xaa) << "byte " << i;
  };
  std::memset(r, 0xaa, h::kSize);
  kh_clear(r, &DICNOM_HSL_RECORD_DESC);
  EXPECT_EQ(text::cstring(r, h::Empleado), "");
  EXPECT_EQ(kh_date_to_day(rec::date_at(r, h::Fecha)), 0);
  EXPECT_EQ(rec::get_real(r, h::Salario), 0.0);
  EXPECT_EQ(rec::get_short(r, h::Usa_Dll), 0);
  // The number of zero bytes from Dll to the end of the record equals the field's width, so its
  // whole width is cleared and what follows is not.
  EXPECT_EQ(std::count(r + h::Dll.offset, r + h::kSize, 0), h::Dll.width);
  host_bytes_kept();

  // Filled again because the first clear left zeros, and the lowest string and date are zero bytes
  // too; without this the next count would prove nothing.
  std::memset(r, 0xaa, h::kSize);
  kh_clear_lowest(r, &DICNOM_HSL_RECORD_DESC);
  EXPECT_EQ(std::count(r + h::Empleado.offset, r + h::Fecha.offset + 4, 0), 25);
  // The lowest REAL is -DBL_MAX. DBL_MIN would be wrong here, being the smallest positive normal
  // value.
  EXPECT_EQ(rec::get_real(r, h::Salario), -DBL_MAX);
  EXPECT_EQ(rec::get_short(r, h::Usa_Dll), INT16_MIN);
  host_bytes_kept();

  unsigned char* msp = buffer(Rec::MSP).data();
  kh_clear_lowest(msp, &DICNOM_MSP_RECORD_DESC);
  EXPECT_EQ(rec::get_long(msp, rec::msp::Dias_Abono), INT32_MIN);

  unsigned char* tnm = buffer(Rec::TNM).data();
  std::memset(tnm, 0x7f, rec::tnm::kSize);
  kh_clear(tnm, &DICNOM_TNM_RECORD_DESC);
  for (const auto& f : {rec::tnm::Horas_Mes, rec::tnm::Horas_Periodo, rec::tnm::Dias_Periodo})
    EXPECT_EQ(rec::get_real(tnm, f), 0.0) << f.name;

  // A KH_STRING field has no terminator, so its cleared form is spaces over the full width, unlike
  // Empleado above, which becomes an empty C string.
  const kh_field_desc fields[] = {{"X:Name", KH_STRING, 0, 4}};
  const kh_record_desc padded = {"X:RECORD", 4, 1, fields};
  char s[4] = {'a', 'b', 'c', 'd'};
  kh_clear(s, &padded);
  EXPECT_EQ(std::string_view(s, 4), "    ");
}

TEST(Queue, AppendCopiesTheWholeEntryBuffer) {
  unsigned char* b = kh_queue_buffer(&DICNOM_GLO_TAB_N);
  // Each byte holds its offset plus one, so the value read back later tells which byte of the
  // buffer it came from.
  for (unsigned i = 0; i < rec::tab_n::kSize; ++i) b[i] = static_cast<unsigned char>(i + 1);
  EXPECT_EQ(kh_queue_append(&DICNOM_GLO_TAB_N), 0);
  // Changed between the two appends: the first entry must keep the old value, kHostBytes + 1,
  // which shows that an append stores a copy and not a reference to the buffer.
  b[rec::tab_n::kHostBytes] = 0;
  EXPECT_EQ(kh_queue_append(&DICNOM_GLO_TAB_N), 0);
  ASSERT_EQ(queue_entries().size(), 2u);
  EXPECT_EQ(queue_entries()[0][rec::tab_n::kHostBytes], rec::tab_n::kHostBytes + 1);
  // The last byte is checked as well, so the copy covers the full entry and not just its listed
  // fields.
  EXPECT_EQ(queue_entries()[0][rec::tab_n::kSize - 1], rec::tab_n::kSize);
  EXPECT_EQ(queue_entries()[1][rec::tab_n::kHostBytes], 0);
  clear_queue();
  EXPECT_TRUE(queue_entries().empty());
}

TEST(Registry, RebindingReplacesAndNeverGrows) {
  unsigned char* emp = buffer(Rec::EMP).data();
  unsigned char* hsl = buffer(Rec::HSL).data();
  unsigned char* tnm = buffer(Rec::TNM).data();
  for (int i = 0; i < 1000; ++i) {
    kh_bind_fields(emp, &DICNOM_EMP_RECORD_DESC);
    kh_bind_fields(hsl, &DICNOM_HSL_RECORD_DESC);
    kh_bind_fields(tnm, &DICNOM_TNM_RECORD_DESC);
  }
  // The three descriptions have 12 field names together. A thousand rounds leave 12 entries
  // because binding replaces the entry of a name it already has.
  EXPECT_EQ(registry_size(), 12u);
  const auto salario = registry_lookup("HSL:Salario");
  ASSERT_TRUE(salario);
  EXPECT_EQ(salario->record, hsl);
  EXPECT_EQ(salario->field->offset, 29u);

  // Another description naming a field already registered takes the name over.
  unsigned char other[30] = {};
  // One name is already registered and one is new, so binding this description raises the count
  // from 12 to 13, not 14.
  const kh_field_desc fields[] = {{"HSL:Salario", KH_REAL, 4, 8}, {"X:New", KH_LONG, 12, 4}};
  const kh_record_desc x = {"X:RECORD", 30, 2, fields};
  kh_bind_fields(other, &x);
  EXPECT_EQ(registry_size(), 13u);
  EXPECT_EQ(registry_lookup("HSL:Salario")->record, other);
  // Binding the first record again takes back the shared name alone; X:New is not in this
  // description and stays with `other`.
  kh_bind_fields(hsl, &DICNOM_HSL_RECORD_DESC);
  EXPECT_EQ(registry_lookup("HSL:Salario")->record, hsl);
  EXPECT_EQ(registry_lookup("X:New")->record, other);
  EXPECT_FALSE(registry_lookup("HSL:Nope"));

  // The same description bound to another record, and back.
  unsigned char copy[rec::hsl::kSize] = {};
  kh_bind_fields(copy, &DICNOM_HSL_RECORD_DESC);
  EXPECT_EQ(registry_lookup("HSL:Dll")->record, copy);
  // This leaves the HSL names split: Salario points to `other`, the rest to `copy`. The next bind
  // must bring all of them back to `hsl`, so it may not skip work because the description was
  // bound before.
  kh_bind_fields(other, &x);
  kh_bind_fields(hsl, &DICNOM_HSL_RECORD_DESC);
  EXPECT_EQ(registry_lookup("HSL:Dll")->record, hsl);
  EXPECT_EQ(registry_lookup("HSL:Salario")->record, hsl);
  EXPECT_EQ(registry_size(), 13u);

  // The registry belongs to a thread: a new one starts empty while this thread still has 13
  // entries.
  std::thread([] { EXPECT_EQ(registry_size(), 0u); }).join();
}

TEST(Reset, BringsBackAFreshHost) {
  // From here to the call of `reset`, each kind of host state is made dirty: record, global,
  // queue, registry, open relation, file and notice handler. The checks after it go through them
  // one by one. New host state needs a line in both halves.
  buffer(Rec::CMP)[40] = 7;
  DICNOM_GLO_SALARIO = 5;
  DICNOM_GLO_PATHDLL[0] = 'x';
  tab_n_buffer()[3] = 9;
  kh_queue_append(&DICNOM_GLO_TAB_N);
  kh_bind_fields(buffer(Rec::EMP).data(), &DICNOM_EMP_RECORD_DESC);
  auto* relate = static_cast<kh_relate*>(kh_instance(&DICNOM_RELATE_EMP));
  relate->ops->open(relate, 0);
  set_file(FileId::EMP, memory_file(FileId::EMP, {test::emp("E1")}));
  set_notice_handler([](const Notice&) { return Answer::End; });

  reset();
  EXPECT_EQ(buffer(Rec::CMP)[40], 0);
  EXPECT_EQ(DICNOM_GLO_SALARIO, 0);
  EXPECT_EQ(DICNOM_GLO_PATHDLL[0], 0);
  EXPECT_EQ(tab_n_buffer()[3], 0);
  EXPECT_TRUE(queue_entries().empty());
  EXPECT_EQ(registry_size(), 0u);
  EXPECT_EQ(open_depth(FileId::EMP), 0);
  // The relation pointer was obtained before the reset and is used again here, so `reset` must
  // clear the instance in place and keep its address valid.
  relate->ops->open(relate, 0);
  text::put_cstring(buffer(Rec::EMP).data(), rec::emp::Empleado, "E1");
  kh_fetch(static_cast<kh_file*>(kh_instance(&DICNOM_FILE_EMP)),
           static_cast<kh_key*>(kh_instance(&DICNOM_EMP_EMPLLAVE)));
  // E1 was in the memory file set above, so not finding it shows that the reset dropped that file.
  EXPECT_EQ(kh_error(), KH_ERR_NOT_FOUND);
  // The handler installed before the reset answered End, which would have ended the test process
  // at this call.
  kh_trace("goes on");  // the default handler lets it continue
}

}  // namespace
}  // namespace kuota::standin
