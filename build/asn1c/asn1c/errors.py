"""The one error type of the compiler: a message tied to a file and line."""


class SchemaError(Exception):
    def __init__(self, message, file=None, line=None):
        super().__init__(message)
        self.message = message
        self.file = file
        self.line = line

    def __str__(self):
        where = ""
        if self.file:
            where = f"{self.file}:"
            if self.line:
                where += f"{self.line}:"
            where += " "
        return f"{where}error: {self.message}"
