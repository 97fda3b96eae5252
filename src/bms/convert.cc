#include "bms/convert.h"

#include <ostream>
#include <sstream>
#include <streambuf>
#include <utility>

namespace bms {

namespace {

// Counts what is written and keeps none of it.
class countingBuf : public std::streambuf {
 public:
  countingBuf() { setp(room_, room_ + sizeof room_); }
  size_t count() const { return counted_ + static_cast<size_t>(pptr() - pbase()); }

 protected:
  int_type overflow(int_type c) override {
    counted_ += static_cast<size_t>(pptr() - pbase());
    setp(room_, room_ + sizeof room_);
    if (!traits_type::eq_int_type(c, traits_type::eof())) sputc(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }

 private:
  char room_[4096];
  size_t counted_ = 0;
};

// Writes into the room it is given; a write past its end fails the stream.
class fixedBuf : public std::streambuf {
 public:
  fixedBuf(char* begin, size_t size) { setp(begin, begin + size); }
  size_t written() const { return static_cast<size_t>(pptr() - pbase()); }
};

// The XML in a string of its own size, written once to count it and once
// into the string. A long estimate's text grown as it was written was
// copied at every doubling, the old room and the new both live at the
// last one, and kept up to half of its room empty.
base::Result<std::string> xmlOf(const Node& root) {
  countingBuf counter;
  std::ostream counted(&counter);
  if (auto st = root.WriteXML(counted); !st) return base::Fail(st.error());
  std::string xml(counter.count(), '\0');
  fixedBuf room(xml.data(), xml.size());
  std::ostream out(&room);
  if (auto st = root.WriteXML(out); !st) return base::Fail(st.error());
  xml.resize(room.written());
  return xml;
}

}  // namespace

base::Result<Converted> Convert(const Writer& w, const ems::Transaction& tx, std::string_view stem, bool html,
                                const MaskFunc& mask) {
  auto doc = w.Write(tx);
  if (!doc) return base::Fail(doc.error());
  Converted c;
  c.doc = std::move(*doc);
  auto xml = xmlOf(c.doc.Root);
  if (!xml) return base::Fail(xml.error());
  c.xml = std::move(*xml);
  if (html) {
    std::ostringstream page;
    WriteHTML(c.doc, page, mask);
    c.page = std::move(page).str();
  }
  c.name = std::string(stem) + "-" + c.doc.Written.Local().Format("20060102-150405");
  return c;
}

}  // namespace bms
