#pragma once

/// Prepares the process for the WebBrowser control's web engine. Call it in main before the
/// application object is created: the engine needs shared OpenGL contexts, and its Chromium
/// flags are read once, when the engine starts.
void prepareWebBrowserControl();
