#pragma once
#include <cctype>
#include <string>

// Every digit as '#', so time stamps and dated names compare against a fixed shape.
inline std::string digitMask(std::string text)
{
    for (char &c : text)
        if (std::isdigit(static_cast<unsigned char>(c)))
            c = '#';
    return text;
}

// "dd.mm.yy HH:MM:SS.mmm " as digitMask shows it.
inline const std::string kStampShape = "##.##.## ##:##:##.### ";
