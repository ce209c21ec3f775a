/* The board handle of a firmware data record. The binding (QNV_setupModule
 * on the IOC shell) writes it while record callbacks and the data path read
 * it on their own threads, so every access goes through these two
 * functions, which load and store it atomically. The field stays the plain
 * pointer of the record's documented layout. Likewise the flag that the
 * record holds settings no board has received. */
#ifndef TORVANE_IQFB_BOARD_HANDLE_H
#define TORVANE_IQFB_BOARD_HANDLE_H

namespace tvn_iqfb {

template <class Record>
void *boardOf(const Record &r)
{
    return __atomic_load_n(&r.board_handle, __ATOMIC_ACQUIRE);
}

template <class Record>
void storeBoard(Record &r, void *board)
{
    __atomic_store_n(&r.board_handle, board, __ATOMIC_RELEASE);
}

/* A callback that found no board notes that the record holds settings the
 * board has not received; the next binding writes them (writeSettings). */
template <class Record>
void noteSettingsPending(Record &r)
{
    __atomic_store_n(&r.settingsPending, 1, __ATOMIC_RELEASE);
}

template <class Record>
bool takeSettingsPending(Record &r)
{
    return __atomic_exchange_n(&r.settingsPending, 0, __ATOMIC_ACQ_REL) != 0;
}

} // namespace tvn_iqfb

#endif /* TORVANE_IQFB_BOARD_HANDLE_H */
