// A set written by one of the set writers into a fresh folder, found by a
// settled scan, read and converted with the embedded mapping: the fixture
// of the tests that look at one whole document.
#pragma once

#include <chrono>
#include <cmath>
#include <initializer_list>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ems/ems_sets.h"
#include "base/text.h"
#include "bms/writer.h"
#include "bms/xml_read.h"
#include "ems/scanner.h"
#include "ems/transaction.h"

namespace convtest {

struct Converted {
  ems::Transaction tx;
  bms::Document doc;  // its Source points at tx
};

// Null, with the reason as a test failure, when any step fails.
inline std::unique_ptr<Converted> convertSet(const std::string& name,
                                             const std::function<bool(const std::string& dir)>& write) {
  std::string dir = emstest::freshDir(name);
  if (!write(dir)) {
    ADD_FAILURE() << "cannot write the set into " << dir;
    return nullptr;
  }
  ems::Scanner s = ems::NewScanner(dir);
  s.Quiet = std::chrono::seconds(0);
  (void)s.Scan();
  auto sets = s.Scan();
  if (!sets.has_value() || sets->size() != 1) {
    ADD_FAILURE() << "the scan does not find one set in " << dir;
    return nullptr;
  }
  auto tx = ems::Read(sets->at(0), false);
  if (!tx.has_value()) {
    ADD_FAILURE() << tx.error().Message();
    return nullptr;
  }
  auto w = bms::NewWriter();
  if (!w.has_value()) {
    ADD_FAILURE() << w.error().Message();
    return nullptr;
  }
  auto out = std::make_unique<Converted>();
  out->tx = std::move(*tx);
  out->doc = std::move(*w->Write(out->tx));
  return out;
}

// The document as a receiver has it: its XML read back into a tree.
class TreeBuilder : public bms::XMLHandler {
 public:
  base::Outcome StartElement(std::string_view, std::string_view local) override {
    bms::Node n{std::string(local), "", {}};
    if (open_.empty()) {
      root = std::move(n);
      open_.push_back(&root);
    } else {
      open_.back()->Children.push_back(std::move(n));
      open_.push_back(&open_.back()->Children.back());
    }
    return {};
  }
  void EndElement() override {
    bms::Node* n = open_.back();
    n->Text = std::string(base::TrimSpace(n->Text));
    open_.pop_back();
  }
  void Text(std::string_view text) override {
    if (!open_.empty()) open_.back()->Text = open_.back()->Text + text;
  }
  bms::Node root;

 private:
  std::vector<bms::Node*> open_;
};

inline bms::Node readBack(const bms::Document& doc) {
  std::ostringstream xml;
  EXPECT_TRUE(doc.Root.WriteXML(xml).has_value());
  TreeBuilder b;
  base::Outcome read = bms::ReadXML(xml.str(), b);
  EXPECT_TRUE(read.has_value()) << read.error().Message();
  return std::move(b.root);
}

// The reading a receiver does: the children of a name, the text and the
// number at a path (the last child of each name at every step), cents.
inline std::vector<const bms::Node*> all(const bms::Node& e, std::string_view name) {
  std::vector<const bms::Node*> out;
  for (const bms::Node& c : e.Children)
    if (c.Name == name) out.push_back(&c);
  return out;
}

inline std::string text(const bms::Node* e, std::initializer_list<std::string_view> path) {
  for (std::string_view step : path) {
    if (!e) return "";
    e = e->lastChild(step);
  }
  return e ? e->Text.str() : "";
}

inline double num(const bms::Node* e, std::initializer_list<std::string_view> path) {
  std::string t = text(e, path);
  return t.empty() ? 0 : std::stod(t);
}

// A double holds 9.405 as 9.40499...: the value is taken to six decimals,
// the decimal it stands for, before it is rounded to the cent.
inline long cents(double v) { return std::lround(std::round(v * 1e6) / 1e4); }

}  // namespace convtest
