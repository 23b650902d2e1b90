"""Schema compiler: ASN.1 module text to the codec's constant tables and C++ records."""
