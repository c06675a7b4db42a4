#pragma once

/// Registers, by name, the types that queued signals carry between the GUI thread and the
/// worker thread: "OptionsStruct", "PatchEntry", "QList<PatchEntry>", "Updater::CheckMode".
/// Call after the application object exists and before any window is created.
void registerMetaTypes();
