/*
 * Maps a dBase language driver byte to its code page through a fixed id table, and turns that
 * page's bytes into UTF-8 text. DriverOf looks the byte up in kDrivers, then asks CodePageTableOf
 * for the page's decoding table among kCodePageTables. DecodeWith then uses that table's High
 * array for every byte from 0x80 up.
 */
#include "dbf/codepage.h"

#include <algorithm>
#include <utility>

#include "base/utf8.h"
#include "dbf/codepage_tables.h"

namespace dbf {
namespace {

// The dBase and FoxPro language driver ids and the code page of each.
constexpr std::pair<uint8_t, int> kDrivers[] = {
    {0x01, 437},  {0x02, 850},   {0x03, 1252},  {0x04, 10000}, {0x08, 865},   {0x09, 437},  {0x0A, 850},
    {0x0B, 437},  {0x0D, 437},   {0x0E, 850},   {0x0F, 437},   {0x10, 850},   {0x11, 437},  {0x12, 850},
    {0x13, 932},  {0x14, 850},   {0x15, 437},   {0x16, 850},   {0x17, 865},   {0x18, 437},  {0x19, 437},
    {0x1A, 850},  {0x1B, 437},   {0x1C, 863},   {0x1D, 850},   {0x1F, 852},   {0x22, 852},  {0x23, 852},
    {0x24, 860},  {0x25, 850},   {0x26, 866},   {0x37, 850},   {0x40, 852},   {0x4D, 936},  {0x4E, 949},
    {0x4F, 950},  {0x50, 874},   {0x57, 1252},  {0x58, 1252},  {0x59, 1252},  {0x64, 852},  {0x65, 866},
    {0x66, 865},  {0x67, 861},   {0x68, 895},   {0x69, 620},   {0x6A, 737},   {0x6B, 857},  {0x78, 950},
    {0x79, 949},  {0x7A, 936},   {0x7B, 932},   {0x7C, 874},   {0x7D, 1255},  {0x7E, 1256}, {0x96, 10007},
    {0x97, 10029}, {0x98, 10006}, {0xC8, 1250}, {0xC9, 1251},  {0xCA, 1254},  {0xCB, 1253}, {0xCC, 1257},
};

}  // namespace

// A linear search by page number, where the first match wins and an unlisted number gives null.
const CodePageTable* CodePageTableOf(int number) {
  for (int i = 0; i < kCodePageTableCount; ++i)
    if (kCodePageTables[i].Number == number) return &kCodePageTables[i];
  return nullptr;
}

Driver DriverOf(uint8_t languageDriver) {
  Driver d;
  // A zero byte names no driver, so the default Driver comes back at once: Known false, CodePage 0
  // and no Table.
  if (languageDriver == 0) return d;
  for (const auto& [id, page] : kDrivers) {
    if (id != languageDriver) continue;
    d.Known = true;
    d.CodePage = page;
    // For page 1252, Table is left null; for any other listed page it is whatever CodePageTableOf
    // gives, which is null when no table has that number.
    if (page != 1252) d.Table = CodePageTableOf(page);
    return d;
  }
  // An id that kDrivers does not list gives Known false and CodePage 0.
  return d;
}

std::string DecodeWith(const CodePageTable& page, std::string_view raw) {
  size_t i = 0;
  while (i < raw.size() && static_cast<unsigned char>(raw[i]) < 0x80) ++i;
  if (i == raw.size()) return std::string(raw);
  std::string out;
  // The reserve is only a size hint, and the output may grow past it.
  out.reserve(raw.size() * 2);
  out.append(raw.substr(0, i));
  for (; i < raw.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(raw[i]);
    if (b < 0x80)
      out.push_back(static_cast<char>(b));
    else
      base::AppendRune(out, page.High[b - 0x80]);
  }
  return out;
}

}  // namespace dbf
