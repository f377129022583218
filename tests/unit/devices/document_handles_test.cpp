#include <gtest/gtest.h>

#include "devices/stream/document_handles.hpp"

namespace quorvane::devices {
namespace {

TEST(DocumentHandles, AHandleIsReachedOnlyFromItsWindowAndIsRefusedOnceItsDocumentWent) {
  DocumentHandles<int> handles;
  const auto first = handles.add("main", std::make_shared<int>(1));
  const auto second = handles.add("main", std::make_shared<int>(2));
  const auto other = handles.add("other", std::make_shared<int>(3));
  EXPECT_NE(first, second);
  ASSERT_TRUE(handles.find("main", first));
  EXPECT_EQ(**handles.find("main", first), 1);
  EXPECT_EQ(handles.find("other", first).error(), no_such_handle_text(first));

  const auto gone = handles.document_gone("main");
  ASSERT_EQ(gone.size(), 2u);
  EXPECT_EQ(*gone[0].second + *gone[1].second, 3);
  EXPECT_EQ(handles.find("main", first).error(), earlier_document_handle_text(first));
  EXPECT_EQ(handles.find("main", 999).error(), no_such_handle_text(999));
  EXPECT_TRUE(handles.find("other", other));

  // Numbers are never given out again, so an old handle cannot name a new port.
  const auto next = handles.add("main", std::make_shared<int>(4));
  EXPECT_GT(next, other);
  EXPECT_TRUE(handles.remove(next));
  EXPECT_FALSE(handles.remove(next));
  EXPECT_EQ(handles.find("main", next).error(), no_such_handle_text(next));
}

}  // namespace
}  // namespace quorvane::devices
