/*
 * Builds digits and separators backwards in a local buffer, then copies them reversed into the
 * caller's buffer and ends them with a zero.
 */
#include "Core/Text/FormatThousands.h"

char* FormatThousands(char* buffer, uint64_t value)
{
    return FormatThousands(buffer, value, ',');
}

char* FormatThousands(char* buffer, uint64_t value, char separator)
{
    // Digits are produced from the right, a separator before every fourth one.
    char reversed[kFormatThousandsSize];
    int length = 0;
    int digits = 0;
    // Testing after the body lets 0 still print one digit; 1234567 is gathered as "765,432,1".
    do {
        if (digits > 0 && digits % 3 == 0)
            reversed[length++] = separator;
        reversed[length++] = char('0' + value % 10);
        value /= 10;
        digits++;
    } while (value != 0);
    for (int i = 0; i < length; i++)
        buffer[i] = reversed[length - 1 - i];
    buffer[length] = 0;
    return buffer;
}
