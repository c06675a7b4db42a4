#pragma once

#include <QString>

/// Whether `text`, spaces around it aside, is an absolute http or https URL with a host: the
/// only kind of address that the launcher takes from the update service (a mirror, a patch
/// root, a page), so that a hostile service cannot point it at local files.
bool isWebUrl(const QString& text);
