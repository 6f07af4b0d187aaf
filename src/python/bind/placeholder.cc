// The binding layer lands here.
