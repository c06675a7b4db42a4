#pragma once

class QSslCertificate;
class QString;

/// Moves this process into a mount namespace of its own, so that the system's folder of
/// trusted authorities can be replaced for it and the programs it starts, and for nobody else.
/// Call first thing in main, before any thread starts. False when the system does not allow it.
bool enterOwnMounts();

/// Replaces the system's folder of trusted authorities (/etc/ssl/certs) by one that holds only
/// `authority`, kept in `folder`; needs `enterOwnMounts` first. False (with `error`) on failure.
bool trustOnly(const QSslCertificate& authority, const QString& folder, QString* error);
