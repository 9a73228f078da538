#pragma once

// Classification of dial-plan template characters. Number templates use digits
// (0-9 * # A-D), "-" cut, "X" any digit, "?" any count, "R" append, "W" dial tone,
// "," pause, "T" tone, "P" pulse, "=" exact length (first only), "%" input may end here.
// Caller-ID templates allow only digits, "-", "X", "?" and "R" (and "%" never).
// Letters are accepted in both cases. The classes hold no data.

#include "qscrt/export.h"

#ifdef __cplusplus

class QSCRT_API ITemplateDigits {
public:
    virtual ~ITemplateDigits() = default;
    virtual bool iscorrectdigit(char c) const;
    virtual bool iscorrecttemplatedigit(char c) const;
    virtual bool iscorrectreplacedigit(char c) const;
    virtual bool istooldigit(char c) const;
    virtual bool isextdtmfdigit(char c) const;
    virtual bool isdtmfdigit(char c) const;
    virtual bool iscutdigit(char c) const;
    virtual bool isanydigit(char c) const;
    virtual bool isanycountdigit(char c) const;
    virtual bool isdialtonedigit(char c) const;
    virtual bool ispausedigit(char c) const;
    virtual bool istonedigit(char c) const;
    virtual bool ispulsedigit(char c) const;
    virtual bool isappenddigit(char c) const;
    virtual bool isdialprefixdigit(char c) const;
    // The first character of a non-empty text, else 'X'.
    virtual char getendcondition(const char *text) const;
    virtual bool islengthdigit(char c) const;
    virtual bool isemptyinputdigit(char c) const;
};

class QSCRT_API INumberTemplateDigits : public ITemplateDigits {};

class QSCRT_API ICallerIDTemplateDigits : public ITemplateDigits {
public:
    bool iscorrectdigit(char c) const override;
    bool iscorrecttemplatedigit(char c) const override;
    bool iscorrectreplacedigit(char c) const override;
    bool istooldigit(char c) const override;
    bool isdialtonedigit(char c) const override;
    bool ispausedigit(char c) const override;
    bool istonedigit(char c) const override;
    bool ispulsedigit(char c) const override;
    bool isdialprefixdigit(char c) const override;
    bool islengthdigit(char c) const override;
};

#endif
