// The main window's Setup fields and data.ini: loading them, telling whether they differ, the password field's
// mask, and the certificate question.
#include "ui/mainform.h"

#include "BuildConfig.h"
#include "catalog/CatalogScan.h"
#include "settings/Scrambler.h"
#include "ui/Dialogs.h"

#include <QCheckBox>
#include <QLineEdit>

SettingsStore TForm1::settingsStore()
{
    return SettingsStore(SettingsStore::defaultPath(), QStringLiteral(BUILD_SCRAMBLE_KEY));
}

Settings TForm1::setupFields() const
{
    Settings fields;
    fields.ipFtp = IPFtp->text();
    fields.userFtp = UserFtp->text();
    fields.passPlain = PassPlain;
    fields.dirFtp = DirFtp->text();
    fields.fileFilter = FileFilter->text();
    fields.passiv = Passiv->isChecked();
    fields.dirLocal = DirLocal->text();
    return fields;
}

// The Setup fields filled from data.ini, the password behind its mask.
void TForm1::LoadSettings()
{
    if (loadSettingsHookForTests)
        loadSettingsHookForTests();
    const Settings stored = settingsStore().load();
    const auto put = [](QLineEdit* edit, const QString& text) {
        edit->setText(text);
        edit->setCursorPosition(0); // show the start of a long value, as after typing Home
    };
    put(IPFtp, stored.ipFtp);
    put(UserFtp, stored.userFtp);
    put(DirFtp, stored.dirFtp);
    Passiv->setChecked(stored.passiv);
    put(FileFilter, stored.fileFilter);
    PassPlain = stored.passPlain;
    PassFtp->setText(PasswordMask);
    put(DirLocal, stored.dirLocal);
}

// Whether the Setup fields differ from what data.ini holds.
bool TForm1::SettingsChanged() const
{
    return settingsStore().differs(setupFields());
}

// Leaving the password field: a typed password is taken and hidden behind the mask.
void TForm1::PassFtpExit()
{
    // The mask itself is never taken as a password: leaving the field untouched keeps the one held.
    if (PassFtp->text() == PasswordMask)
        return;
    PassPlain = PassFtp->text();
    PassFtp->setText(PasswordMask);
}

bool TForm1::trustCertificate(const ServerCertificate& certificate, bool changed)
{
    return Dialogs::askTrustCertificate(this, certificate, changed);
}

// A file's stamp as the upload list shows it.
QString TForm1::FileStamp(const QString& fullName) const
{
    return CatalogScan::fileStamp(fullName);
}

// The password scramble of data.ini.
QString TForm1::ScramblePass(const QString& text, const QString& key)
{
    return scramblePass(text, key);
}
