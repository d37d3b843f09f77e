#pragma once

#include <nuv/nuvdatabase_export.h>

#include <QString>

// What a TETRA identity turned out to be: a subscriber (ISSI), a group (GSSI) or neither.
enum TTetraType { tetraUnbekannt, tetraISSI, tetraGSSI };

// The display name of a TETRA identity and what it is. The field's name is the one the rest of
// the dispatch system uses.
struct NUV_DATABASE_EXPORT TTetraIdentityA {
    QString Identitiy;
    TTetraType Typ = tetraUnbekannt;
};

// Who uses a TETRA device: its ISSI, the call sign and the helper, -1 when there is none.
struct NUV_DATABASE_EXPORT TTetraDeviceUser {
    QString ISSI;
    QString Rufname;
    int HelferID = -1;
};
