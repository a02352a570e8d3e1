// The parallel-port I2C line driver.
//
// TI2C_Low bit-bangs SCL and SDA through the port registers; timing comes
// only from the port accesses themselves (every line change is one register
// write issued three times). The wiring (which register, which bit, which
// sense) is the adapter's table in port/wiring.h.
#pragma once

#include <cstdint>

class TI2C_Low {
public:
    uint16_t Port = 0;    // data register; status at Port+1, control at Port+2
    uint8_t DevAddr = 0;  // control byte in its write form (bit 0 clear)
    bool NoAck = false;   // the last Select got no acknowledge

    TI2C_Low() = default;

    // Pin operations: one register write, three times in a row.
    void SclHigh();
    void SclLow();
    void SdaHigh();
    void SdaLow();
    // 1 while SDA is high, 0 while it is low; one status register read.
    uint8_t SdaIn();

    void Start();
    void Stop();
    // Returns the acknowledge bit: 0 acknowledged, 1 not.
    uint8_t SendByte(uint8_t Value);
    // Nack true on the last byte of a read. After an acknowledged byte the
    // caller releases SDA before the next RecvByte.
    uint8_t RecvByte(bool Nack);
    // Start and control byte. On success the chip is addressed for writing
    // and no stop has been sent; on failure a stop has been sent.
    bool Select();

private:
    void Pin(uint16_t Register, uint8_t Value);
};
