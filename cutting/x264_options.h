#pragma once

#include <QCoreApplication>
#include <QStringList>
#include <QVector>

// The options of an x264 call as typed data: every option is a name x264 knows, from our
// allow-list, with a value of the option's type and range. Nothing else can get in, so text
// read from a stream (encoder settings, levels, GOP sizes) never becomes an option of its own.
class X264Options
{
    Q_DECLARE_TR_FUNCTIONS(X264Options)

public:
    // Who may ask for an option: the translated encoder settings only reach the options that
    // shape the encode, never the ones that name files, inputs or the rate-control mode.
    enum class Origin
    {
        Ours,
        EncoderSettings
    };

    // Adds name (with "--") and its value (empty for a flag); a name already set keeps its place
    // and takes the new value. False, with a reason appended to warnings, when the name is not on
    // the allow-list for origin or the value is not one the option takes.
    bool set(const QString &name, const QString &value = QString(), Origin origin = Origin::Ours,
             QStringList *warnings = nullptr);

    // Adds the options of a translated encoder-settings text ("--ref 3 --no-cabac ..."). Whatever
    // is not a known option with a valid value is dropped and named in warnings.
    void addSettings(const QString &text, QStringList *warnings);

    bool contains(const QString &name) const;
    QString value(const QString &name) const;
    // "--name", then "value" when it has one: one argument each.
    QStringList arguments() const;

private:
    struct Option
    {
        QString name;
        QString value;
    };
    QVector<Option> m_options;
};
