#pragma once
// Builds announcements for the tests: UTF-8 fields joined by backslash-zero, as UTF-16.

#include <string>
#include <string_view>
#include <vector>

std::u16string Utf8ToUtf16(std::string_view sz);

// Fields joined by the separator; bClosing adds one after the last field.
std::u16string JoinFields(const std::vector<std::string>& aFields, bool bClosing = true);
