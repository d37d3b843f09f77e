#pragma once

#include <nuv/nuvdatabase_export.h>

#include <QString>
#include <QtGlobal>
#include <initializer_list>

// The status of a mission, ordinals 0 to 7 as the rest of the dispatch system numbers them.
// esUnbekannt stands for any text in the status column that is none of the seven.
enum TEinsatzstatus : quint8 {
    esErfasst,
    esDisponiert,
    esAlarmiert,
    esBeendet,
    esUnwetter,
    esTermin,
    esGeschlossen,
    esUnbekannt
};

namespace nuv {
// The status's text as the mission table's status column holds it and EinsatzSetStatus writes
// it ("Erfasst", "Disponiert", "Alarmiert", "Beendet", "Unwetter", "Termin", "Geschlossen");
// empty for esUnbekannt and for a value outside the enumeration.
NUV_DATABASE_EXPORT QString EinsatzstatusText(TEinsatzstatus Status);
}  // namespace nuv

// A set of mission states, one bit per ordinal. Ordinals outside 0..7 are never members.
class NUV_DATABASE_EXPORT TEinsatzstatuus {
public:
    constexpr TEinsatzstatuus() = default;
    constexpr TEinsatzstatuus(std::initializer_list<TEinsatzstatus> values) {
        for (const TEinsatzstatus s : values) {
            insert(s);
        }
    }

    constexpr void insert(TEinsatzstatus s) {
        if (s <= esUnbekannt) {
            m_bits = static_cast<quint8>(m_bits | (1u << s));
        }
    }
    constexpr void remove(TEinsatzstatus s) {
        if (s <= esUnbekannt) {
            m_bits = static_cast<quint8>(m_bits & ~(1u << s));
        }
    }
    constexpr bool contains(TEinsatzstatus s) const {
        return s <= esUnbekannt && (m_bits & (1u << s)) != 0;
    }
    constexpr bool isEmpty() const { return m_bits == 0; }
    constexpr quint8 bits() const { return m_bits; }

    friend constexpr bool operator==(TEinsatzstatuus, TEinsatzstatuus) = default;

private:
    quint8 m_bits = 0;
};

// Patients of a treatment place by priority colour (ROT, GELB, GRÜN).
struct NUV_DATABASE_EXPORT TNUVPatientenCounter {
    qint32 anzPatRot = 0;
    qint32 anzPatGelb = 0;
    qint32 anzPatGruen = 0;

    friend bool operator==(const TNUVPatientenCounter&, const TNUVPatientenCounter&) = default;
};

namespace nuv {
// Appends Condition in parentheses to an OR-chain of conditions, with " OR " before it unless
// Filter is still empty. A seam for the library's own tests, kept for programs that call it.
[[deprecated("a test seam of the library, not for programs: CountEinsatzInStatus builds its filter itself")]]
NUV_DATABASE_EXPORT void AddOrFilter(QString& Filter, const QString& Condition);
}  // namespace nuv
