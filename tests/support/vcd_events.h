// A VCD trace of scl and sda decoded back into I2C events ("S", "P", "A0+"),
// by the simulator's own decoder and by sigrok's, for comparing the two.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/i2c_decoder.h"

inline std::string ReadText(const std::string &Path)
{
    std::ifstream In(Path);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

// The events in a VCD text, through TI2CDecoder.
inline std::vector<std::string> DecodeVcdText(const std::string &Vcd)
{
    TI2CDecoder D;
    bool Scl = true, Sda = true, Body = false;
    std::istringstream In(Vcd);
    std::string Line;
    while (std::getline(In, Line)) {
        if (!Body) {
            Body = Line.find("$enddefinitions") != std::string::npos;
            continue;
        }
        if (Line.size() == 2 && (Line[0] == '0' || Line[0] == '1') && (Line[1] == '!' || Line[1] == '"')) {
            (Line[1] == '!' ? Scl : Sda) = Line[0] == '1';
            // Both lines of one timestamp arrive one after the other; a
            // change of SCL and SDA together only happens with SCL falling.
            D.Feed(Scl, Sda);
        }
    }
    return D.Events;
}

inline bool HaveSigrok()
{
    return std::system("command -v sigrok-cli >/dev/null 2>&1") == 0;
}

// The events sigrok's I2C decoder finds in the VCD file at Path; Log gets
// its output. Returns false when sigrok-cli fails.
inline bool SigrokEvents(const std::string &Path, const std::string &Log, std::vector<std::string> &Events)
{
    const std::string Cmd = "sigrok-cli -i " + Path +
                            " -P i2c:scl=scl:sda=sda -A i2c=start:repeat-start:stop:ack:nack:address-read:"
                            "address-write:data-read:data-write >" + Log + " 2>&1";
    if (std::system(Cmd.c_str()) != 0)
        return false;
    std::istringstream In(ReadText(Log));
    std::string L;
    int Pending = -1;
    while (std::getline(In, L)) {
        auto Has = [&](const char *S) { return L.find(S) != std::string::npos; };
        unsigned V;
        if (Has(": Start") || Has(": Start repeat"))
            Events.push_back("S");
        else if (Has(": Stop"))
            Events.push_back("P");
        else if (std::sscanf(L.c_str(), "i2c-1: Address write: %x", &V) == 1)
            Pending = int(V << 1);
        else if (std::sscanf(L.c_str(), "i2c-1: Address read: %x", &V) == 1)
            Pending = int(V << 1 | 1);
        else if (std::sscanf(L.c_str(), "i2c-1: Data %*s %x", &V) == 1)
            Pending = int(V);
        else if (Has(": ACK") || Has(": NACK")) {
            char Buf[8];
            std::snprintf(Buf, sizeof Buf, "%02X%c", unsigned(Pending), Has(": NACK") ? '-' : '+');
            Events.push_back(Buf);
        }
    }
    return true;
}
