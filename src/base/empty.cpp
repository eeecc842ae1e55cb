// Lets a library target exist before its first module does.
