/*
 * Writes the check's report and its join, edge, track and chapter results as JSON, and builds the
 * one-line summary for a person. Each result type writes itself, and the report nests them in
 * lists in their own order. Decibel values are rounded to hundredths and written as null when not
 * finite, so an unmeasured lowest PSNR, which defaults to infinity, becomes null. Millisecond
 * values are rounded to thousandths. A failed report's summary is only its reason. A passed one
 * lists the counts and measurements.
 */
#include "verify/verify_report.h"

#include <QJsonArray>

#include <cmath>

namespace {

QJsonValue decibels(double value)
{
    // JSON has no infinity or NaN, so such values become null. A finite value is rounded: 38.456
    // gives 38.46.
    if (!std::isfinite(value))
        return QJsonValue(QJsonValue::Null);
    return std::round(value * 100) / 100;
}

QJsonValue milliseconds(double value)
{
    // Rounded to thousandths of a millisecond: 1.23456 gives 1.235.
    return std::round(value * 1000) / 1000;
}

// Appends each item's toJson in list order; any type with a toJson returning a JSON object fits.
template <typename T> QJsonArray toArray(const QList<T> &items)
{
    QJsonArray array;
    for (const T &item : items)
        array.append(item.toJson());
    return array;
}

} // namespace

QJsonObject VerifyJoinResult::toJson() const
{
    return {{QStringLiteral("join"), index},
            {QStringLiteral("output_frame"), outputFrame},
            {QStringLiteral("source_frame_before"), sourceBefore},
            {QStringLiteral("source_frame_after"), sourceAfter},
            {QStringLiteral("decoded_frames"), decodedFrames},
            {QStringLiteral("decode_errors"), decodeErrors},
            {QStringLiteral("first_error"), firstError},
            {QStringLiteral("max_timestamp_error_ms"), milliseconds(maxTimestampErrorMs)},
            {QStringLiteral("passed"), passed},
            {QStringLiteral("reason"), reason}};
}

QJsonObject VerifyEdgeResult::toJson() const
{
    return {{QStringLiteral("output_start"), outputStart},
            {QStringLiteral("source_start"), sourceStart},
            {QStringLiteral("count"), count},
            {QStringLiteral("checked_frames"), checkedFrames},
            {QStringLiteral("lowest_psnr_db"), decibels(lowestPsnrDb)},
            {QStringLiteral("lowest_psnr_frame"), lowestPsnrFrame},
            {QStringLiteral("passed"), passed},
            {QStringLiteral("reason"), reason}};
}

QJsonObject VerifyTrackResult::toJson() const
{
    QJsonObject object{{QStringLiteral("type"), type},          {QStringLiteral("source_id"), sourceId},
                       {QStringLiteral("output_id"), outputId}, {QStringLiteral("codec"), codec},
                       {QStringLiteral("language"), language},  {QStringLiteral("passed"), passed},
                       {QStringLiteral("reason"), reason}};
    // A dropped track carries only the common fields and the flag; its audio or subtitle
    // measurements are left out.
    if (dropped) {
        object.insert(QStringLiteral("dropped"), true);
        return object;
    }
    // Video tracks, and any other type, carry only the common fields.
    if (type == QLatin1String("audio")) {
        object.insert(QStringLiteral("start_offset_ms"), milliseconds(startOffsetMs));
        object.insert(QStringLiteral("duration_difference_ms"), milliseconds(durationDifferenceMs));
        object.insert(QStringLiteral("tolerance_ms"), milliseconds(toleranceMs));
    } else if (type == QLatin1String("subtitles")) {
        object.insert(QStringLiteral("cues"), cues);
        object.insert(QStringLiteral("expected_cues"), expectedCues);
        object.insert(QStringLiteral("short_cues"), shortCues);
    }
    return object;
}

QJsonObject VerifyChaptersResult::toJson() const
{
    return {{QStringLiteral("expected"), expected},
            {QStringLiteral("found"), found},
            {QStringLiteral("max_error_ms"), milliseconds(maxErrorMs)},
            {QStringLiteral("passed"), passed},
            {QStringLiteral("reason"), reason}};
}

QJsonObject VerifyReport::toJson() const
{
    return {
        {QStringLiteral("verdict"), passed ? QStringLiteral("passed") : QStringLiteral("failed")},
        {QStringLiteral("reason"), reason},
        {QStringLiteral("frames"), frames},
        {QStringLiteral("copied_frames"), copiedFrames},
        {QStringLiteral("reencoded_frames"), reencodedFrames},
        {QStringLiteral("lowest_psnr_db"), decibels(lowestPsnrDb)},
        {QStringLiteral("max_timestamp_error_ms"), milliseconds(maxTimestampErrorMs)},
        {QStringLiteral("decoded_frames"), decodedFrames},
        {QStringLiteral("check_seconds"), elapsedMs / 1000.0},
        {QStringLiteral("checked_ahead"), QJsonObject{{QStringLiteral("pieces"), piecesCheckedAhead},
                                                      {QStringLiteral("decoded_frames"), aheadDecodedFrames},
                                                      {QStringLiteral("seconds"), aheadMs / 1000.0}}},
        {QStringLiteral("joins"), toArray(joins)},
        {QStringLiteral("edges"), toArray(edges)},
        {QStringLiteral("tracks"), toArray(tracks)},
        {QStringLiteral("chapters"), chapters.toJson()}};
}

QString VerifyReport::summary() const
{
    // A failed or aborted report gives its reason and nothing else.
    if (!passed)
        return QStringLiteral("Output check failed: %1").arg(reason);

    QStringList parts;
    parts << QStringLiteral("%1 copied bit-identical").arg(copiedFrames);
    QString reencoded = QStringLiteral("%1 re-encoded").arg(reencodedFrames);
    // An infinite lowest PSNR with re-encoded frames is reported as frames identical to their
    // source. With no re-encoded frames nothing is added.
    if (std::isfinite(lowestPsnrDb))
        reencoded += QStringLiteral(" (lowest %1 dB)").arg(lowestPsnrDb, 0, 'f', 1);
    else if (reencodedFrames > 0)
        reencoded += QStringLiteral(" (identical to their source frames)");
    parts << reencoded;
    parts << (joins.size() == 1 ? QStringLiteral("1 join decodes cleanly")
                                : QStringLiteral("%1 joins decode cleanly").arg(joins.size()));
    // Starting at -1 means the audio part appears only when at least one audio track exists. Each
    // track adds the larger of its absolute start offset and duration difference. Offsets of 12.4
    // and -20.6 give "audio within 21 ms".
    double audioMs = -1;
    int subtitleTracks = 0;
    for (const VerifyTrackResult &track : tracks) {
        if (track.type == QLatin1String("audio"))
            audioMs =
                qMax(audioMs, qMax(std::abs(track.startOffsetMs), std::abs(track.durationDifferenceMs)));
        else if (track.type == QLatin1String("subtitles"))
            ++subtitleTracks;
    }
    if (audioMs >= 0)
        parts << QStringLiteral("audio within %1 ms").arg(qRound(audioMs));
    if (subtitleTracks > 0)
        parts << QStringLiteral("%1 subtitle track%2 complete")
                     .arg(subtitleTracks)
                     .arg(subtitleTracks == 1 ? "" : "s");
    // For example: "1000 frames: 950 copied bit-identical, 50 re-encoded (lowest 41.2 dB), 3 joins
    // decode cleanly, audio within 21 ms".
    return QStringLiteral("%1 frames: %2").arg(frames).arg(parts.join(QStringLiteral(", ")));
}
