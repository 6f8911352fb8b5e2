class AlreadyCalled(ValueError):
    pass


class AlreadyCancelled(ValueError):
    pass
