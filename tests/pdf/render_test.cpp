/*
 * Checks where with_base_element puts the base element into a page and when it leaves the page
 * untouched.
 */
#include "pdf/render.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ondrel {
namespace {

// The second case has two head tags and gets one insertion, after the first. The pages with an
// attribute on the tag, in upper case or without a head come back byte for byte, as the tag is
// matched literally.
TEST(BaseElement, GoesRightAfterThePlainHeadTagOnly) {
  const std::string base = "http://127.0.0.1:3456/";
  struct Case {
    std::string html, out;
  } cases[] = {
      {"<html><head><title>t</title></head></html>",
       "<html><head><base href=\"http://127.0.0.1:3456/\"><title>t</title></head></html>"},
      {"<head></head><head>", "<head><base href=\"http://127.0.0.1:3456/\"></head><head>"},
      {"<head><base href=\"/x/\"></head>", "<head><base href=\"/x/\"></head>"},
      {"<head lang=\"zh\"></head>", "<head lang=\"zh\"></head>"},
      {"<HEAD></HEAD>", "<HEAD></HEAD>"},
      {"<p>no head</p>", "<p>no head</p>"},
      // The test for an existing base element is case-sensitive and needs its blank.
      {"<head><BASE href=\"/\">", "<head><base href=\"http://127.0.0.1:3456/\"><BASE href=\"/\">"},
      {"<head><base>", "<head><base href=\"http://127.0.0.1:3456/\"><base>"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_base_element(c.html, base), c.out) << c.html;
}

}  // namespace
}  // namespace ondrel
