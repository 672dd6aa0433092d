#pragma once
// The wire contract of the screen-information plugin: its channel and the
// names of its methods. The application half (ScreenRetriever) calls them; the
// host half (ScreenRetrieverPlugin) answers. Both halves include this header
// and nothing else of each other.

namespace screen_retriever_channel {

inline constexpr const char *kName = "brightfern/screen_retriever";

inline constexpr const char *kGetPrimaryDisplay = "getPrimaryDisplay";
inline constexpr const char *kGetAllDisplays = "getAllDisplays";

}  // namespace screen_retriever_channel
