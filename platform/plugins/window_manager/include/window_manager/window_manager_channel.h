#pragma once
// The wire contract of the window-management plugin: its channel and the
// names of its methods. The application half (WindowManager) calls the
// requests; the host half (WindowManagerPlugin) answers them and calls "onEvent"
// with {"eventName": ...} for each window event. Both halves include this
// header and nothing else of each other.

namespace window_manager_channel {

inline constexpr const char *kName = "brightfern/window_manager";

inline constexpr const char *kEnsureInitialized = "ensureInitialized";
inline constexpr const char *kWaitUntilReadyToShow = "waitUntilReadyToShow";
inline constexpr const char *kSetTitleBarStyle = "setTitleBarStyle";
inline constexpr const char *kIsFullScreen = "isFullScreen";
inline constexpr const char *kSetFullScreen = "setFullScreen";
inline constexpr const char *kIsMaximized = "isMaximized";
inline constexpr const char *kUnmaximize = "unmaximize";
inline constexpr const char *kIsMinimized = "isMinimized";
inline constexpr const char *kRestore = "restore";
inline constexpr const char *kGetBounds = "getBounds";
inline constexpr const char *kSetSize = "setSize";
inline constexpr const char *kCenter = "center";
inline constexpr const char *kSetMinimumSize = "setMinimumSize";
inline constexpr const char *kSetMaximumSize = "setMaximumSize";
inline constexpr const char *kSetBackgroundColor = "setBackgroundColor";
inline constexpr const char *kSetSkipTaskbar = "setSkipTaskbar";
inline constexpr const char *kSetTitle = "setTitle";
inline constexpr const char *kSetResizable = "setResizable";
inline constexpr const char *kShow = "show";
inline constexpr const char *kFocus = "focus";
inline constexpr const char *kSetPreventClose = "setPreventClose";
inline constexpr const char *kIsPreventClose = "isPreventClose";
inline constexpr const char *kDestroy = "destroy";
inline constexpr const char *kOnEvent = "onEvent";

}  // namespace window_manager_channel
