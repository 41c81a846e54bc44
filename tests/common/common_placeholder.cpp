// Placeholder until the first shared test helper exists.
